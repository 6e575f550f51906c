/*
 * Starts the host with a controlled environment and its output and error sent to a file in a
 * temporary folder. Tests can then wait for its window, its visibility and its exit, and reach its
 * engine through a PortClient aimed at the view. The view is looked up afresh from window_ on each
 * use, so WaitForWindow must run before Record, Sync or Call can reach anything. Helpers also hold
 * the first frame with a named event, run a command to its end, suspend a window's thread, and
 * read rectangles and tray state.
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

std::wstring ExecutableFolder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring Upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), ::towupper);
  return text;
}

// The current environment with `changes` applied, as a sorted block.
std::wstring EnvironmentBlock(const std::map<std::wstring, std::optional<std::wstring>>& changes) {
  // Keyed upper-cased because Windows compares variable names without case, so PATH and Path
  // become one entry; the pair keeps the latest spelling and the value.
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> variables;  // by upper-case name
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
    std::wstring text(entry);
    size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) {
      continue;
    }
    std::wstring name = text.substr(0, equals);
    variables[Upper(name)] = {name, text.substr(equals + 1)};
  }
  FreeEnvironmentStringsW(strings);
  // Changes are applied after the inherited variables, so they win; a nullopt removes the variable
  // whatever its case.
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[Upper(name)] = {name, *value};
    } else {
      variables.erase(Upper(name));
    }
  }
  std::wstring block;
  // The map yields entries in upper-case name order, which gives the sorted block CreateProcessW
  // expects. Each entry ends in a NUL, and one more NUL ends the block.
  for (const auto& entry : variables) {
    block += entry.second.first + L"=" + entry.second.second;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

}  // namespace

std::wstring BundleExecutable() {
  std::wstring bin = ExecutableFolder();
  // Drops the last folder of this program's folder: for C:\x\bin the result is
  // C:\x\bundle\orvell.exe.
  return bin.substr(0, bin.find_last_of(L'\\')) + L"\\bundle\\orvell.exe";
}

HostProcess::HostProcess(const HostOptions& options) {
  // The port on, and every other switch of the stand-in engine off unless
  // the options set it: none leaks from this process's environment.
  std::map<std::wstring, std::optional<std::wstring>> environment = {
      {L"FLUTTER_STANDIN_TEST_PORT", L"1"},
      {L"FLUTTER_STANDIN_FAIL", std::nullopt},
      {L"FLUTTER_STANDIN_FIRST_FRAME_MS", std::nullopt},
      {L"FLUTTER_STANDIN_FIRST_FRAME_EVENT", std::nullopt},
      {L"FLUTTER_STANDIN_SHUTDOWN_MS", std::nullopt},
  };
  // Options override the defaults above, including the port switch itself.
  for (const auto& change : options.environment) {
    environment[change.first] = change.second;
  }
  std::wstring block = EnvironmentBlock(environment);

  // Both members are constructed before this body runs, so stderr_dir_ is ready here even though
  // it is declared later.
  stderr_path_ = stderr_dir_.path() + L"\\stderr.txt";
  // bInheritHandle together with CreateProcessW's inherit flag lets the child write to this file.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  // FILE_SHARE_READ lets Stderr read the file while the host holds it, and CREATE_ALWAYS empties
  // it.
  UniqueFile error_file(CreateFileW(stderr_path_.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, 0,
                                    nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = error_file.get();
  startup.hStdError = error_file.get();

  // The program path is quoted so that spaces in it stay within one argument.
  std::wstring command_line = L"\"" + options.executable + L"\"";
  if (!options.arguments.empty()) {
    command_line += L" " + options.arguments;
  }
  std::wstring folder = options.current_directory.empty()
                            ? options.executable.substr(0, options.executable.find_last_of(L'\\'))
                            : options.current_directory;
  // Under load Wine now and then fails a start that succeeds when tried
  // again a moment later: a few tries before the host counts as not started.
  for (int attempt = 0; attempt < 5 && !process_.process; ++attempt) {
    // Setting process_.process ends the loop at the first success; after five failures started()
    // is false.
    PROCESS_INFORMATION information{};
    // CREATE_UNICODE_ENVIRONMENT is needed because the block is wide text.
    if (CreateProcessW(options.executable.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | options.creation_flags, block.data(),
                       folder.c_str(), &startup, &information)) {
      process_ = OwnedProcess(information);
    } else {
      Sleep(200);
    }
  }
}

HostProcess::~HostProcess() {
  if (Running()) {
    // Exits the host with code 99, then waits up to 5 s for it to finish ending before the members
    // go.
    TerminateProcess(process_.process.get(), 99);
    WaitForSingleObject(process_.process.get(), 5000);
  }
}

HWND HostProcess::WaitForWindow(DWORD timeout_ms) {
  WaitUntil(
      [this]() {
        // window_ is refreshed on every check; a host that exits ends the wait early.
        window_ = FindHostWindow(process_.id);
        return window_ != nullptr || !Running();
      },
      timeout_ms);
  return window_;
}

bool HostProcess::WaitVisible(bool visible, DWORD timeout_ms) {
  return WaitUntil(
      [this, visible]() { return window_ && (IsWindowVisible(window_) != FALSE) == visible; },
      timeout_ms);
}

bool HostProcess::Running() const {
  // A zero-timeout wait only polls, and WAIT_TIMEOUT means the process has not ended.
  return process_.process && WaitForSingleObject(process_.process.get(), 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> HostProcess::WaitExit(DWORD timeout_ms) {
  if (!process_.process || !WaitUntil([this]() { return !Running(); }, timeout_ms)) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_.process.get(), &code);
  return code;
}

std::string HostProcess::Record() {
  return client_.Record(view()).value_or("");
}

bool HostProcess::Sync() {
  // The view comes a moment after the window.
  if (!WaitUntil([&]() { return view() != nullptr; })) {
    return false;
  }
  DWORD_PTR result = 0;
  // SendMessageTimeoutW with WM_NULL returns only after the host's window thread has handled what
  // was sent before; the record request then passes through the engine too.
  return SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) != 0 &&
         client_.Record(view()).has_value();
}

std::optional<std::vector<uint8_t>> HostProcess::Call(const std::vector<uint8_t>& message,
                                                      const std::string& channel,
                                                      std::function<void()> on_reply) {
  // The accepted flag is dropped, so a refused request and one that got no reply both give
  // nothing.
  return client_.Deliver(view(), channel, message, std::move(on_reply)).reply;
}

std::string HostProcess::Stderr() const {
  return ReadWholeFile(stderr_path_);
}

// The name mixes process id, tick count and address so that separate holds get separate events.
// The event is manual-reset, so once signaled it stays signaled for every waiter.
FirstFrameHold::FirstFrameHold()
    : name_(L"Local\\OrvellFirstFrame-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64()) + L"-" +
            std::to_wstring(reinterpret_cast<uintptr_t>(this))),
      event_(CreateEventW(nullptr, TRUE, FALSE, name_.c_str())) {}

FirstFrameHold::~FirstFrameHold() {
  Release();
}

// Only the event's name travels, through the host's environment.
void FirstFrameHold::Apply(HostOptions* options) const {
  options->environment[L"FLUTTER_STANDIN_FIRST_FRAME_EVENT"] = name_;
}

// The destructor calls this too, so a hold is released even when a test ends early.
void FirstFrameHold::Release() {
  SetEvent(event_.get());
}

std::optional<DWORD> RunToEnd(std::wstring command_line, DWORD timeout_ms) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION information{};
  // No inherited handles, and the default environment and folder, unlike HostProcess.
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &information)) {
    return std::nullopt;
  }
  OwnedProcess process(information);
  // Pumps this thread's messages while waiting; a process still running at the timeout is not
  // terminated here.
  if (!WaitUntil([&]() { return WaitForSingleObject(process.process.get(), 0) == WAIT_OBJECT_0; },
                 timeout_ms)) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.process.get(), &code);
  return code;
}

SuspendedThread::SuspendedThread(HWND window)
    : thread_(OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(window, nullptr))) {
  // SuspendThread returns (DWORD)-1 on failure; a null handle or a failure leaves suspended_
  // false, so Resume does nothing.
  suspended_ = thread_ && SuspendThread(thread_.get()) != static_cast<DWORD>(-1);
}

void SuspendedThread::Resume() {
  if (suspended_) {
    ResumeThread(thread_.get());
    suspended_ = false;
  }
}

RECT NormalRect(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  // rcNormalPosition is the restored rectangle even while the window is minimized or maximized, in
  // workspace coordinates.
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
  // With no flags set, NIM_MODIFY changes nothing but fails when no icon with this window and id
  // exists.
  return Shell_NotifyIconW(NIM_MODIFY, &record) != FALSE;
}

}  // namespace orvell
