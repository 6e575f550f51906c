/*
 * Launches the bundled host as a child process and watches it from outside. A HostProcess builds
 * an environment block from this process's variables plus fixed and per-test changes, sends the
 * child's output handles into a file in its own TempDir, and keeps the process handle for waits,
 * exit codes and termination. The window is found by polling FindHostWindow, and its view through
 * FindViewWindow. So WaitForWindow must run before view(), Sync, Record or Call have a window to
 * work on. Free functions read and write the host's settings file, the per-user sign-in registry
 * values, raw files and encoded method calls.
 */
#include "host_process.h"

#include <flutter/standard_method_codec.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include <shellapi.h>

#include "host_contract.h"

namespace orvell {

namespace {

// A null module gives this test program's own path, which is cut at the last backslash to leave
// its folder.
std::wstring ExecutableFolder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

// Upper-cases each character so that names compare without regard to case as map keys: "Path" and
// "PATH" land on one entry.
std::wstring Upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), ::towupper);
  return text;
}

// The current environment with `changes` applied, as a sorted block.
std::wstring EnvironmentBlock(const std::map<std::wstring, std::optional<std::wstring>>& changes) {
  // std::map orders entries by upper-case name, so the block comes out sorted that way. A change
  // to "path" replaces an inherited "Path" and keeps the spelling written last.
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> variables;  // by upper-case name
  wchar_t* strings = GetEnvironmentStringsW();
  // The environment strings are a run of null-terminated entries that ends with an empty one; each
  // step skips past an entry and its terminator.
  for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
    std::wstring text(entry);
    // The search starts at 1, so a name that begins with '=' keeps that sign as part of the name.
    // An entry with no later '=' is dropped.
    size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) {
      continue;
    }
    std::wstring name = text.substr(0, equals);
    variables[Upper(name)] = {name, text.substr(equals + 1)};
  }
  FreeEnvironmentStringsW(strings);
  // Changes override inherited values. An entry with no value removes the variable, and erasing a
  // name that is absent does nothing.
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[Upper(name)] = {name, *value};
    } else {
      variables.erase(Upper(name));
    }
  }
  std::wstring block;
  for (const auto& entry : variables) {
    block += entry.second.first + L"=" + entry.second.second;
    block.push_back(L'\0');
  }
  // Each entry ends with its own null; this extra null marks the end of the whole block.
  block.push_back(L'\0');
  return block;
}

}  // namespace

// Tries names orvell-test-<pid>-<n> under the temporary folder until CreateDirectoryW makes a new
// one. The counter is static, so it is shared by every TempDir in the process, and a name that
// already exists just moves on to the next number.
TempDir::TempDir() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  static int counter = 0;
  for (;;) {
    path_ = std::wstring(base) + L"orvell-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    if (CreateDirectoryW(path_.c_str(), nullptr)) {
      break;
    }
  }
}

// Removes a folder and everything in it, read-only files and paths longer
// than MAX_PATH included; links are removed, never followed.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      // Skips the entries for the folder itself and its parent, which would otherwise send the
      // recursion upward.
      if (name == L"." || name == L"..") {
        continue;
      }
      std::wstring child = path + L"\\" + name;
      // Clears read-only and other attributes first, so the deletes below are not refused.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A directory that is also a reparse point counts as a non-folder, so the contents of its
      // target are never visited.
      bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
      if (folder) {
        RemoveTree(child);
      } else if (!DeleteFileW(child.c_str())) {
        RemoveDirectoryW(child.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  // The folder itself goes last, once it is emptied; failures are not reported.
  RemoveDirectoryW(path.c_str());
}

TempDir::~TempDir() {
  // Removal runs only on a path that contains the name the constructor builds.
  if (path_.find(L"\\orvell-test-") == std::wstring::npos) {
    return;  // never anything but a folder of ours
  }
  RemoveTree(L"\\\\?\\" + path_);
}

// Two levels up from this program, then bundle: C:\out\tests\host_test.exe gives
// C:\out\bundle\orvell.exe.
std::wstring BundleExecutable() {
  std::wstring bin = ExecutableFolder();
  return bin.substr(0, bin.find_last_of(L'\\')) + L"\\bundle\\orvell.exe";
}

std::wstring SettingsPath(const std::wstring& appdata) {
  return appdata + L"\\OrvellList\\window.ini";
}

// A sentinel default tells an absent key apart from one stored as empty text. Values are cut to
// 255 characters by the buffer.
std::optional<std::wstring> ReadSetting(const std::wstring& appdata, const wchar_t* key) {
  wchar_t value[256];
  const wchar_t kMissing[] = L"\x1-missing-\x1";
  GetPrivateProfileStringW(L"window", key, kMissing, value, 256, SettingsPath(appdata).c_str());
  if (std::wstring(value) == kMissing) {
    return std::nullopt;
  }
  return std::wstring(value);
}

// Each edge is written as decimal text (a left edge of -8 becomes "-8"), and each WriteSetting
// call makes sure the folder exists.
void WriteGeometry(const std::wstring& appdata, const RECT& rect) {
  WriteSetting(appdata, L"left", std::to_wstring(rect.left).c_str());
  WriteSetting(appdata, L"top", std::to_wstring(rect.top).c_str());
  WriteSetting(appdata, L"right", std::to_wstring(rect.right).c_str());
  WriteSetting(appdata, L"bottom", std::to_wstring(rect.bottom).c_str());
}

void WriteSetting(const std::wstring& appdata, const wchar_t* key, const wchar_t* value) {
  // Makes sure the OrvellList folder exists before writing. The result is ignored, so a folder
  // that already exists is fine.
  CreateDirectoryW((appdata + L"\\OrvellList").c_str(), nullptr);
  WritePrivateProfileStringW(L"window", key, value, SettingsPath(appdata).c_str());
}

// The parity of the remaining length picks "\a" or "\ab" so that the two-character padding lands
// exactly. For a base of 10 characters and length 20, the gap of 10 is even, giving 12, then 14,
// 16, 18, 20. For length 21, the gap of 11 is odd, giving 13, then up to 21.
std::wstring PaddedFolderPath(const std::wstring& base, size_t length, std::wstring* named) {
  *named = base + ((length - base.size()) % 2 == 0 ? L"\\a" : L"\\ab");
  CreateDirectoryW(named->c_str(), nullptr);
  std::wstring path = *named;
  // Each "\." names the same folder again, so the padded path still resolves to *named.
  while (path.size() < length) {
    path += L"\\.";
  }
  return path;
}

// Write sharing lets this read a file the host still holds open, such as its standard error. A
// file that is missing or fails to open gives empty text.
std::string ReadFileBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::string();
  }
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  // Reads 4096-byte chunks until a zero-byte read at the end of the file or a failed read.
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  CloseHandle(file);
  return bytes;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  // CREATE_ALWAYS replaces any existing file, and a single WriteFile covers the whole string.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

HostProcess::HostProcess(const HostOptions& options) {
  // Pins the test port on and clears the failure and first-frame variables, whatever this process
  // inherited. The options' own changes are applied afterwards and can override any of these.
  std::map<std::wstring, std::optional<std::wstring>> environment = {
      {L"FLUTTER_STANDIN_TEST_PORT", L"1"},
      {L"FLUTTER_STANDIN_FAIL", std::nullopt},
      {L"FLUTTER_STANDIN_FIRST_FRAME_MS", std::nullopt},
      {L"FLUTTER_STANDIN_FIRST_FRAME_EVENT", std::nullopt},
  };
  for (const auto& change : options.environment) {
    environment[change.first] = change.second;
  }
  std::wstring block = EnvironmentBlock(environment);

  // Members are constructed before the body runs, so stderr_dir_'s folder already exists here.
  stderr_path_ = stderr_dir_.path() + L"\\stderr.txt";
  // The handle is inheritable so the child receives it. CREATE_ALWAYS empties the file, and the
  // sharing lets Stderr read while the child writes.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE error_file =
      CreateFileW(stderr_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                  CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  // Both output streams go to one file, so Stderr also returns standard output.
  startup.hStdOutput = error_file;
  startup.hStdError = error_file;

  // The program path is quoted so that spaces in it do not split off an argument; the arguments
  // follow as given.
  std::wstring command_line = L"\"" + options.executable + L"\"";
  if (!options.arguments.empty()) {
    command_line += L" " + options.arguments;
  }
  std::wstring folder = options.current_directory.empty()
                            ? options.executable.substr(0, options.executable.find_last_of(L'\\'))
                            : options.current_directory;
  PROCESS_INFORMATION information{};
  // Inheriting handles passes error_file to the child, and CREATE_UNICODE_ENVIRONMENT matches the
  // wide block. On failure process_ stays null, and started() reports that.
  if (CreateProcessW(options.executable.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | options.creation_flags, block.data(),
                     folder.c_str(), &startup, &information)) {
    process_ = information.hProcess;
    process_id_ = information.dwProcessId;
    CloseHandle(information.hThread);
  }
  // Closed here whether or not the start succeeded; a started child keeps its own inherited copy.
  CloseHandle(error_file);
}

// A host that is still running is ended with code 99 and given up to 5 seconds before its handle
// closes. This runs before the members are destroyed, so the output folder goes only afterwards.
HostProcess::~HostProcess() {
  if (process_ != nullptr) {
    if (Running()) {
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
  }
}

HWND HostProcess::WaitForWindow(DWORD timeout_ms) {
  WaitUntil(
      [this]() {
        // Polls the window lookup and stops early once the process has ended; window_ is then
        // null.
        window_ = FindHostWindow(process_id_);
        return window_ != nullptr || !Running();
      },
      timeout_ms);
  return window_;
}

bool HostProcess::WaitVisible(bool visible, DWORD timeout_ms) {
  // False while window_ is null, for example when WaitForWindow found nothing.
  return WaitUntil(
      [this, visible]() { return window_ && (IsWindowVisible(window_) != FALSE) == visible; },
      timeout_ms);
}

bool HostProcess::Running() const {
  // A zero-timeout wait returns WAIT_TIMEOUT only while the process is alive; a failed start
  // counts as not running.
  return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> HostProcess::WaitExit(DWORD timeout_ms) {
  // Gives the exit code only after the process ends within the timeout; a host that never started
  // gives nothing.
  if (process_ == nullptr || !WaitUntil([this]() { return !Running(); }, timeout_ms)) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

std::string HostProcess::Record() {
  // An unanswered test port gives empty text.
  return client_.Record(view()).value_or("");
}

bool HostProcess::Sync() {
  // The view comes a moment after the window.
  if (!WaitUntil([&]() { return view() != nullptr; })) {
    return false;
  }
  DWORD_PTR result = 0;
  // SendMessageTimeoutW returns only once the window's thread has handled WM_NULL, or after 10
  // seconds. The Record that follows then checks that the engine side answers too.
  return SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) != 0 &&
         client_.Record(view()).has_value();
}

std::optional<std::vector<uint8_t>> HostProcess::Call(const std::vector<uint8_t>& message,
                                                      const std::string& channel,
                                                      std::function<void()> on_reply) {
  // Only the reply part of the delivery result is returned; on_reply goes to the client.
  return client_.Deliver(view(), channel, message, std::move(on_reply)).reply;
}

std::string HostProcess::Stderr() const {
  return ReadFileBytes(stderr_path_);
}

// The name joins the process id, the tick count and this object's address, so each hold gets its
// own event. The event is manual-reset and starts unsignaled, so a host waiting on it stays
// blocked until Release.
FirstFrameHold::FirstFrameHold()
    : name_(L"Local\\OrvellFirstFrame-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64()) + L"-" +
            std::to_wstring(reinterpret_cast<uintptr_t>(this))),
      event_(CreateEventW(nullptr, TRUE, FALSE, name_.c_str())) {}

FirstFrameHold::~FirstFrameHold() {
  // Releasing before closing lets any host still waiting carry on.
  Release();
  CloseHandle(event_);
}

void FirstFrameHold::Apply(HostOptions* options) const {
  // Only hosts started with these options wait on this event.
  options->environment[L"FLUTTER_STANDIN_FIRST_FRAME_EVENT"] = name_;
}

void FirstFrameHold::Release() {
  SetEvent(event_);
}

std::optional<std::wstring> RunValue() {
  wchar_t value[1024];
  // The size is in bytes, as RegGetValueW expects. A value that is too long, or of another type,
  // gives nothing.
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kWindowsRunKey, kRunValueName, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

std::optional<std::vector<BYTE>> ApprovedEntry() {
  // Reads up to 64 bytes and trims the vector to the size read; a longer value gives nothing.
  std::vector<BYTE> entry(64);
  DWORD size = static_cast<DWORD>(entry.size());
  if (RegGetValueW(HKEY_CURRENT_USER, kWindowsStartupApprovedKey, kRunValueName, RRF_RT_REG_BINARY,
                   nullptr, entry.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  entry.resize(size);
  return entry;
}

void SwitchOffInWindowsList() {
  // Four bytes holding 3, then the eight bytes of the current FILETIME, twelve bytes in all.
  std::vector<BYTE> entry = {3, 0, 0, 0};
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  entry.resize(12);
  memcpy(entry.data() + 4, &now, sizeof(now));
  SetApprovedEntry(entry);
}

void SetApprovedEntry(const std::vector<BYTE>& entry) {
  // A failed ASSERT_EQ returns from this helper only; the calling test goes on, marked failed.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kWindowsStartupApprovedKey, kRunValueName,
                            REG_BINARY, entry.data(), static_cast<DWORD>(entry.size())),
            ERROR_SUCCESS);
}

// The command line is taken by value because CreateProcessW may write into it. No handles are
// inherited, and the default environment and folder are used.
std::optional<DWORD> RunToEnd(std::wstring command_line, DWORD timeout_ms) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION information{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &information)) {
    return std::nullopt;
  }
  CloseHandle(information.hThread);
  std::optional<DWORD> code;
  // A timeout leaves code empty and the process still running.
  if (WaitUntil([&]() { return WaitForSingleObject(information.hProcess, 0) == WAIT_OBJECT_0; },
                timeout_ms)) {
    DWORD value = 0;
    GetExitCodeProcess(information.hProcess, &value);
    code = value;
  }
  CloseHandle(information.hProcess);
  return code;
}

void ExitFromTray(HostProcess& host) {
  // Posts the exit command as the tray menu would. A nonzero code or a timeout fails the test,
  // with the host's output attached.
  PostMessageW(host.window(), WM_COMMAND, kMenuExit, 0);
  EXPECT_EQ(host.WaitExit(), 0u) << host.Stderr();
}

RECT NormalRect(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  // rcNormalPosition gives the restored rectangle even while the window is minimized or maximized.
  GetWindowPlacement(window, &placement);
  return placement.rcNormalPosition;
}

RECT OuterRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

bool TrayIconExists(HWND window) {
  NOTIFYICONDATAW record{};
  record.cbSize = sizeof(record);
  record.hWnd = window;
  record.uID = kTrayIconId;
  // NIM_MODIFY with no flags changes nothing, but it succeeds only if an icon with this window and
  // id exists.
  return Shell_NotifyIconW(NIM_MODIFY, &record) != FALSE;
}

std::vector<uint8_t> WindowCall(const std::string& method, const flutter::EncodableValue& value) {
  flutter::MethodCall<flutter::EncodableValue> call(
      method, std::make_unique<flutter::EncodableValue>(value));
  // The encoded bytes are returned as a copy of the codec's buffer.
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

}  // namespace orvell
