// What the setup program asks of the system while it installs, upgrades or
// removes the program; the setup program carries it and runs it from its
// temporary folder. A windowless program that answers with its exit code.
// Lists of files travel in files, never on the command line: one path
// relative to the install folder per line, UTF-8, "\" between the parts.
//
//   setup_helper end FOLDER TIMEOUT_MS STATE_FILE
//     Asks every running host started from FOLDER\orvell.exe (whatever
//     settings file it uses) to end the way the tray's "退出" does, so that it
//     saves its geometry and removes its icon, and waits until every one of
//     them is gone. Writes STATE_FILE: a line "shown" or "hidden" for each
//     host that ended, as its window was when it was asked. 0 when none is
//     left; after TIMEOUT_MS, why one is left: 2 its window does not
//     respond, 5 it runs in another session, 6 it has no window (starting)
//     or answers but does not end.
//   setup_helper start FOLDER STATE_FILE
//     Starts FOLDER\orvell.exe again for the hosts that `end` ended: shown
//     when one of them was, otherwise in the background. 0, or 7 when it
//     cannot be started. Nothing to do without STATE_FILE.
//   setup_helper check FOLDER OUT_FILE LIST_FILE...
//     0 when every listed file that exists in FOLDER, and the install's own
//     files (the uninstaller and the record), can be replaced or deleted now;
//     otherwise 3, with the first that cannot written to OUT_FILE. A list
//     file that does not exist lists nothing.
//   setup_helper prune FOLDER OUT_FILE OLD_LIST NEW_LIST
//     Deletes the files of OLD_LIST that NEW_LIST no longer has, and the
//     folders that this leaves empty. 0, or 10 with the file that could not
//     be deleted written to OUT_FILE.
//   setup_helper remove FOLDER OUT_FILE LIST_FILE
//     Checks as `check` does (3 with nothing deleted), then deletes every
//     listed file and the folders this leaves empty: 0, or 10 with the file
//     that could not be deleted.
//   setup_helper finish PROCESS_ID FOLDER
//     Waits (at most a minute) until the uninstaller, process PROCESS_ID,
//     has ended, then deletes FOLDER\uninstall.exe and FOLDER itself when
//     that leaves it empty. Started, not waited for, by an uninstaller that
//     runs from FOLDER and so cannot delete itself. 0, or 10 when the
//     uninstaller is still there.
//   setup_helper compare INSTALLED_VERSION NEW_VERSION
//     4 when NEW_VERSION ("major.minor.patch+build") is older than
//     INSTALLED_VERSION, otherwise 0 (also when one cannot be read).
//   setup_helper startup FOLDER current|on|off
//     Start at sign-in of FOLDER\orvell.exe. current: 0 when the Run value
//     starts it, 8 when not. on: writes the value; a "switched off" mark in
//     Windows' list is cleared only when the value did not start it yet
//     (an upgrade keeps what the user chose there). off: removes the value
//     and the mark when the value starts it (never another copy's). 0, or 9
//     when a write fails.
//
// 1 is a command line that names no command above.

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "folded_path.h"
#include "host_contract.h"
#include "launch_at_startup.h"

namespace {

constexpr DWORD kPollMs = 50;
// How long a host's window is given to answer before it counts as hung.
constexpr UINT kAnswerMs = 1000;

enum Result : int {
  kDone = 0,
  kUsage = 1,
  kNotResponding = 2,
  kInUse = 3,
  kOlder = 4,
  kOtherSession = 5,
  kNoWindow = 6,
  kNotStarted = 7,
  kNotOn = 8,
  kWriteFailed = 9,
  kPartly = 10,
};

// The files of an installation that no bundle list names: the uninstaller
// and the record of the installed files (both written by the setup program).
constexpr std::array<const wchar_t*, 2> kOwnFiles = {L"uninstall.exe", L"installed-files.txt"};

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) {
    return std::wstring();
  }
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  return wide;
}

void WriteBytes(const std::wstring& path, const void* bytes, size_t size) {
  HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD written = 0;
  ::WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr);
  ::CloseHandle(file);
}

// Writes `text` to `path` as UTF-16 (what the setup program reads).
void WriteText(const std::wstring& path, const std::wstring& text) {
  WriteBytes(path, text.data(), text.size() * sizeof(wchar_t));
}

// The bytes of a file; empty when it cannot be read.
std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return bytes;
  }
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  ::CloseHandle(file);
  return bytes;
}

// A listed path that stays inside the install folder: relative, with no
// drive, no ".." and no empty part.
bool InsideFolder(const std::wstring& relative) {
  if (relative.empty() || relative.find(L':') != std::wstring::npos ||
      relative.front() == L'\\' || relative.find(L'/') != std::wstring::npos) {
    return false;
  }
  std::wstringstream parts(relative);
  std::wstring part;
  while (std::getline(parts, part, L'\\')) {
    if (part.empty() || part == L"." || part == L"..") {
      return false;
    }
  }
  return true;
}

// The paths a list file names, in its order; none when the file does not
// exist. Lines that would leave the install folder are no file of it.
std::vector<std::wstring> ReadList(const std::wstring& list_file) {
  std::vector<std::wstring> paths;
  std::istringstream in(ReadBytes(list_file));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::wstring path = FromUtf8(line);
    if (InsideFolder(path)) {
      paths.push_back(path);
    }
  }
  return paths;
}

std::wstring Lower(std::wstring text) {
  if (!text.empty()) {
    ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  }
  return text;
}

bool Gone(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The program file that a process was started from; empty when it cannot
// be read.
std::wstring ImageOf(DWORD process_id) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) {
    return std::wstring();
  }
  std::vector<wchar_t> buffer(32768);
  DWORD size = static_cast<DWORD>(buffer.size());
  std::wstring image;
  if (::QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
    image.assign(buffer.data(), size);
  }
  ::CloseHandle(process);
  return image;
}

// The processes running the program `host_image` (folded).
std::vector<DWORD> HostProcesses(const std::wstring& host_image) {
  std::vector<DWORD> found;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return found;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (::_wcsicmp(entry.szExeFile, L"orvell.exe") == 0 &&
        FoldedFullPath(ImageOf(entry.th32ProcessID)) == host_image) {
      found.push_back(entry.th32ProcessID);
    }
  }
  ::CloseHandle(snapshot);
  return found;
}

// The host window of `process`, if it has one now.
HWND HostWindowOf(DWORD process) {
  for (HWND window = ::FindWindowExW(nullptr, nullptr, kHostWindowClass, nullptr); window;
       window = ::FindWindowExW(nullptr, window, kHostWindowClass, nullptr)) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == process) {
      return window;
    }
  }
  return nullptr;
}

// Why `process` is still running when it should have ended.
Result WhyStillRunning(DWORD process) {
  DWORD session = 0;
  DWORD own_session = 0;
  if (::ProcessIdToSessionId(process, &session) &&
      ::ProcessIdToSessionId(::GetCurrentProcessId(), &own_session) && session != own_session) {
    return kOtherSession;
  }
  HWND window = HostWindowOf(process);
  if (window == nullptr) {
    return kNoWindow;
  }
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &answer)) {
    return kNotResponding;
  }
  return kNoWindow;
}

int EndHosts(const std::wstring& folder, DWORD timeout_ms, const std::wstring& state_file) {
  const std::wstring host_image = FoldedFullPath(folder + L"\\orvell.exe");
  // Each host as its window was when it was first asked: shown or hidden.
  std::map<DWORD, bool> asked;
  const DWORD start = ::GetTickCount();
  std::vector<DWORD> running;
  for (;;) {
    running = HostProcesses(host_image);
    if (running.empty() || ::GetTickCount() - start >= timeout_ms) {
      break;
    }
    // Asked again on every round: a host that was still starting has its
    // window only now.
    for (DWORD process : running) {
      HWND window = HostWindowOf(process);
      if (window == nullptr) {
        continue;
      }
      asked.emplace(process, ::IsWindowVisible(window) != FALSE);
      ::PostMessageW(window, WM_COMMAND, kMenuExit, 0);
    }
    ::Sleep(kPollMs);
  }
  std::string state;
  for (const auto& [process, shown] : asked) {
    if (std::find(running.begin(), running.end(), process) == running.end()) {
      state += shown ? "shown\r\n" : "hidden\r\n";
    }
  }
  WriteBytes(state_file, state.data(), state.size());
  return running.empty() ? kDone : WhyStillRunning(running.front());
}

int StartAgain(const std::wstring& folder, const std::wstring& state_file) {
  const std::string state = ReadBytes(state_file);
  if (state.empty()) {
    return kDone;
  }
  // One host per settings file: every ended host comes back as one start,
  // shown when one of them was.
  const std::wstring program = folder + L"\\orvell.exe";
  std::wstring command = L"\"" + program + L"\"";
  if (state.find("shown") == std::string::npos) {
    command += L" ";
    command += kBackgroundSwitch;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process)) {
    return kNotStarted;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return kDone;
}

// True when `path` can be replaced or deleted now, or is not there.
bool Replaceable(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Gone(::GetLastError());
  }
  ::CloseHandle(file);
  return true;
}

int Check(const std::wstring& folder, const std::wstring& out_file,
          const std::vector<std::wstring>& relative_paths) {
  for (const std::wstring& relative : relative_paths) {
    if (!Replaceable(folder + L"\\" + relative)) {
      WriteText(out_file, folder + L"\\" + relative);
      return kInUse;
    }
  }
  return kDone;
}

// Deletes `relative_paths` in FOLDER, then the folders that this leaves
// empty, deepest first.
int Delete(const std::wstring& folder, const std::wstring& out_file,
           const std::vector<std::wstring>& relative_paths) {
  std::set<std::wstring> folders;
  for (const std::wstring& relative : relative_paths) {
    const std::wstring path = folder + L"\\" + relative;
    if (!::DeleteFileW(path.c_str()) && !Gone(::GetLastError())) {
      WriteText(out_file, path);
      return kPartly;
    }
    for (size_t end = relative.rfind(L'\\'); end != std::wstring::npos && end > 0;
         end = relative.rfind(L'\\', end - 1)) {
      folders.insert(relative.substr(0, end));
    }
  }
  // Longer paths first: a folder's subfolders before it.
  std::vector<std::wstring> ordered(folders.begin(), folders.end());
  std::sort(ordered.begin(), ordered.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const std::wstring& relative : ordered) {
    // Fails, as it should, for a folder that holds other files.
    ::RemoveDirectoryW((folder + L"\\" + relative).c_str());
  }
  return kDone;
}

int Prune(const std::wstring& folder, const std::wstring& out_file,
          const std::wstring& old_list, const std::wstring& new_list) {
  std::set<std::wstring> kept;
  for (const std::wstring& relative : ReadList(new_list)) {
    kept.insert(Lower(relative));
  }
  std::vector<std::wstring> dropped;
  for (const std::wstring& relative : ReadList(old_list)) {
    if (kept.count(Lower(relative)) == 0) {
      dropped.push_back(relative);
    }
  }
  return Delete(folder, out_file, dropped);
}

int Finish(DWORD process_id, const std::wstring& folder) {
  constexpr DWORD kWaitMs = 60000;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, process_id);
  if (process != nullptr) {
    ::WaitForSingleObject(process, kWaitMs);
    ::CloseHandle(process);
  }
  const std::wstring uninstaller = folder + L"\\" + kOwnFiles[0];
  // The system lets go of an ended program's file a moment after the end.
  const DWORD start = ::GetTickCount();
  while (!::DeleteFileW(uninstaller.c_str()) && !Gone(::GetLastError())) {
    if (::GetTickCount() - start >= kWaitMs) {
      return kPartly;
    }
    ::Sleep(kPollMs);
  }
  ::RemoveDirectoryW(folder.c_str());
  return kDone;
}

// The numbers of "major.minor.patch+build"; none when `version` is not one.
std::optional<std::array<unsigned long, 4>> VersionNumbers(const std::wstring& version) {
  std::array<unsigned long, 4> numbers{};
  wchar_t rest = 0;
  if (std::swscanf(version.c_str(), L"%lu.%lu.%lu+%lu%lc", &numbers[0], &numbers[1], &numbers[2],
                   &numbers[3], &rest) != 4) {
    return std::nullopt;
  }
  return numbers;
}

int Compare(const std::wstring& installed, const std::wstring& offered) {
  const auto installed_numbers = VersionNumbers(installed);
  const auto offered_numbers = VersionNumbers(offered);
  if (installed_numbers && offered_numbers && *offered_numbers < *installed_numbers) {
    return kOlder;
  }
  return kDone;
}

int Startup(const std::wstring& folder, const std::wstring& action) {
  const std::wstring program = folder + L"\\orvell.exe";
  const bool starts_it = RunValueStarts(program);
  if (action == L"current") {
    return starts_it ? kDone : kNotOn;
  }
  if (action == L"on") {
    // Already on: the user's mark in Windows' list stays as it is.
    const bool written = starts_it ? WriteRunValue(program) : EnableLaunchAtStartup(program);
    return written ? kDone : kWriteFailed;
  }
  if (action == L"off") {
    return !starts_it || DisableLaunchAtStartup() ? kDone : kWriteFailed;
  }
  return kUsage;
}

int Run(const std::vector<std::wstring>& args) {
  const size_t count = args.size();
  const std::wstring command = count > 1 ? args[1] : std::wstring();
  if (command == L"end" && count == 5) {
    return EndHosts(args[2], static_cast<DWORD>(std::wcstoul(args[3].c_str(), nullptr, 10)),
                    args[4]);
  }
  if (command == L"start" && count == 4) {
    return StartAgain(args[2], args[3]);
  }
  if (command == L"check" && count >= 4) {
    std::vector<std::wstring> paths(kOwnFiles.begin(), kOwnFiles.end());
    for (size_t i = 4; i < count; ++i) {
      std::vector<std::wstring> listed = ReadList(args[i]);
      paths.insert(paths.end(), listed.begin(), listed.end());
    }
    return Check(args[2], args[3], paths);
  }
  if (command == L"prune" && count == 6) {
    return Prune(args[2], args[3], args[4], args[5]);
  }
  if (command == L"remove" && count == 5) {
    const std::vector<std::wstring> paths = ReadList(args[4]);
    const int checked = Check(args[2], args[3], paths);
    return checked == kDone ? Delete(args[2], args[3], paths) : checked;
  }
  if (command == L"finish" && count == 4) {
    return Finish(static_cast<DWORD>(std::wcstoul(args[2].c_str(), nullptr, 10)), args[3]);
  }
  if (command == L"compare" && count == 4) {
    return Compare(args[2], args[3]);
  }
  if (command == L"startup" && count == 4) {
    return Startup(args[2], args[3]);
  }
  return kUsage;
}

}  // namespace

int APIENTRY wWinMain(_In_ HINSTANCE, _In_opt_ HINSTANCE, _In_ wchar_t*, _In_ int) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) {
    return kUsage;
  }
  const std::vector<std::wstring> args(argv, argv + argc);
  ::LocalFree(argv);
  return Run(args);
}
