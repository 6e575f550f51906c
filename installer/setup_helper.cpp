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
//     when one of them was, otherwise in the background; through the
//     desktop's shell (the user's normal level, outside the setup's process
//     tree) where one runs. 0, or 7 when it cannot be started. Nothing to do
//     without STATE_FILE.
//   setup_helper launch FOLDER
//     Starts FOLDER\orvell.exe shown, as `start` does (the finish page's
//     "run"). 0, or 7 when it cannot be started.
//   setup_helper elevated
//     12 when this process runs elevated (as administrator), otherwise 0.
//   setup_helper check FOLDER OUT_FILE LIST_FILE...
//     0 when every listed file that exists in FOLDER, and the install's own
//     files (the uninstaller and the record), can be replaced or deleted now;
//     otherwise 3, with the first that cannot written to OUT_FILE. A list
//     file that does not exist lists nothing.
//   setup_helper remove FOLDER OUT_FILE LIST_FILE
//     Checks as `check` does (3 with nothing deleted), then deletes every
//     listed file and the folders this leaves empty: 0, or 10 with the file
//     that could not be deleted.
//   setup_helper finish PROCESS_ID FOLDER
//     Waits (at most a minute) until the uninstaller, process PROCESS_ID,
//     has ended, then deletes FOLDER\uninstall.exe and FOLDER itself when
//     that leaves it empty; last, this copy of the helper (in the temporary
//     folder) has the command processor delete it once it has ended.
//     Started, not waited for, by an uninstaller that runs from FOLDER and so
//     cannot delete itself. 0, or 10 when the uninstaller is still there.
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
//   setup_helper register FOLDER
//     Registers the link scheme "orvell" (its command starts
//     FOLDER\orvell.exe with "--" before the link) and the identity of
//     Orvell's notifications (its name and FOLDER\orvell.ico) for the user.
//     0, or 9 when a write fails.
//   setup_helper unregister FOLDER
//     Removes each of those that belongs to the installation in FOLDER. 0,
//     or 9 when a removal fails.
//   setup_helper shortcut LINK
//     Gives the shortcut LINK Orvell's application user model ID. 0, or 9
//     when the shortcut cannot be opened or saved with it.
//
// 1 is a command line that names no command above.

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host_contract.h"
#include "install_rules.h"
#include "install_swap.h"
#include "launch_at_startup.h"
#include "native_handles.h"
#include "paths.h"
#include "registrations.h"
#include "setup_contract.h"
#include "shell_start.h"

namespace {

constexpr DWORD kPollMs = 50;
// How long a host's window is given to answer before it counts as hung.
constexpr UINT kAnswerMs = 1000;

void WriteBytes(const std::wstring& path, const void* bytes, size_t size) {
  UniqueHandle file = OwnFileHandle(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file) {
    return;
  }
  DWORD written = 0;
  ::WriteFile(file.get(), bytes, static_cast<DWORD>(size), &written, nullptr);
}

// Writes `text` to `path` as UTF-16 (what the setup program reads).
void WriteText(const std::wstring& path, const std::wstring& text) {
  WriteBytes(path, text.data(), text.size() * sizeof(wchar_t));
}

// The bytes of a file; empty when it cannot be read.
std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  UniqueHandle file = OwnFileHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                  nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) {
    return bytes;
  }
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  return bytes;
}

// The paths a list file names, in its order; none when the file does not
// exist.
std::vector<std::wstring> ReadList(const std::wstring& list_file) {
  return ParseList(ReadBytes(list_file));
}

bool Gone(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// FOLDER\orvell.exe.
std::wstring ProgramIn(const std::wstring& folder) {
  return folder + L"\\" + kHostProgramFile;
}

// The processes running the program `host_image` (folded).
std::vector<DWORD> HostProcesses(const std::wstring& host_image) {
  std::vector<DWORD> found;
  UniqueHandle snapshot = OwnFileHandle(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    return found;
  }
  const std::wstring program_file = FoldCase(kHostProgramFile);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (FoldCase(entry.szExeFile) == program_file &&
        FoldedFullPath(ProcessImagePath(entry.th32ProcessID)) == host_image) {
      found.push_back(entry.th32ProcessID);
    }
  }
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
HelperResult WhyStillRunning(DWORD process) {
  DWORD session = 0;
  DWORD own_session = 0;
  if (::ProcessIdToSessionId(process, &session) &&
      ::ProcessIdToSessionId(::GetCurrentProcessId(), &own_session) && session != own_session) {
    return kHelperOtherSession;
  }
  HWND window = HostWindowOf(process);
  if (window == nullptr) {
    return kHelperNoWindow;
  }
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &answer)) {
    return kHelperNotResponding;
  }
  return kHelperNoWindow;
}

int EndHosts(const std::wstring& folder, DWORD timeout_ms, const std::wstring& state_file) {
  const std::wstring host_image = FoldedFullPath(ProgramIn(folder));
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
  return running.empty() ? kHelperDone : WhyStillRunning(running.front());
}

// Starts FOLDER\orvell.exe with `arguments` through the desktop's shell: at
// the user's normal level even from a setup run as administrator, and not as
// a child that a caller waiting for the setup's process tree would wait for.
// Without a desktop shell to ask, as a child of this process.
int StartProgram(const std::wstring& folder, const std::wstring& arguments) {
  const std::wstring program = ProgramIn(folder);
  if (StartThroughTheShell(program, arguments, folder)) {
    return kHelperDone;
  }
  std::wstring command = L"\"" + program + L"\"";
  if (!arguments.empty()) {
    command += L" " + arguments;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &started)) {
    return kHelperNotStarted;
  }
  OwnedProcess process(started);
  return kHelperDone;
}

int StartAgain(const std::wstring& folder, const std::wstring& state_file) {
  const std::string state = ReadBytes(state_file);
  if (state.empty()) {
    return kHelperDone;
  }
  // One host per settings file: every ended host comes back as one start,
  // shown when one of them was.
  return StartProgram(folder, state.find("shown") == std::string::npos ? kBackgroundSwitch : L"");
}

// True when this process runs elevated (as administrator).
bool Elevated() {
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)) {
    return false;
  }
  UniqueHandle token(opened);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
         elevation.TokenIsElevated != 0;
}

// True when `path` can be replaced or deleted now, or is not there.
bool Replaceable(const std::wstring& path) {
  // A folder where a listed file goes (a bundle reshaped): the swap moves the
  // files out of it, and takes it away when that empties it.
  if (IsFolder(path)) {
    return true;
  }
  UniqueHandle file = OwnFileHandle(::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file || Gone(::GetLastError());
}

int Check(const std::wstring& folder,
          const std::wstring& out_file,
          const std::vector<std::wstring>& relative_paths) {
  for (const std::wstring& relative : relative_paths) {
    if (!Replaceable(folder + L"\\" + relative)) {
      WriteText(out_file, folder + L"\\" + relative);
      return kHelperInUse;
    }
  }
  return kHelperDone;
}

// Deletes `relative_paths` in FOLDER, then the folders that this leaves
// empty, deepest first.
int Delete(const std::wstring& folder,
           const std::wstring& out_file,
           const std::vector<std::wstring>& relative_paths) {
  std::set<std::wstring> folders;
  for (const std::wstring& relative : relative_paths) {
    const std::wstring path = folder + L"\\" + relative;
    if (IsFolder(path)) {
      continue;  // no file of the installation: a folder that took its name
    }
    if (!::DeleteFileW(path.c_str()) && !Gone(::GetLastError())) {
      WriteText(out_file, path);
      return kHelperPartly;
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
  return kHelperDone;
}

int Finish(DWORD process_id, const std::wstring& folder) {
  constexpr DWORD kWaitMs = 60000;
  if (UniqueHandle process{::OpenProcess(SYNCHRONIZE, FALSE, process_id)}) {
    ::WaitForSingleObject(process.get(), kWaitMs);
  }
  const std::wstring uninstaller = folder + L"\\" + kUninstallerFile;
  // The system lets go of an ended program's file a moment after the end.
  const DWORD start = ::GetTickCount();
  while (!::DeleteFileW(uninstaller.c_str()) && !Gone(::GetLastError())) {
    if (::GetTickCount() - start >= kWaitMs) {
      return kHelperPartly;
    }
    ::Sleep(kPollMs);
  }
  ::RemoveDirectoryW(folder.c_str());
  return kHelperDone;
}

// A running program cannot delete its own file: the command processor does,
// a moment after this process has ended. Only a copy in the temporary folder
// goes; the path is this program's own.
void DeleteSelfOnceEnded() {
  const std::wstring self = ExecutablePath();
  wchar_t temp[MAX_PATH + 1];
  wchar_t system[MAX_PATH];
  const DWORD temp_length = ::GetTempPathW(MAX_PATH + 1, temp);
  const UINT system_length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (self.empty() || temp_length == 0 || temp_length > MAX_PATH || system_length == 0 ||
      system_length >= MAX_PATH ||
      FoldedFullPath(self.substr(0, self.find_last_of(L'\\'))) !=
          FoldedFullPath(std::wstring(temp, temp_length).substr(0, temp_length - 1))) {
    return;
  }
  std::wstring command = L"\"" + std::wstring(system, system_length) +
                         L"\\cmd.exe\" /d /q /c \"ping -n 3 127.0.0.1 >nul & del /f /q \"" + self +
                         L"\"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &started)) {
    OwnedProcess process(started);
  }
}

int Startup(const std::wstring& folder, const std::wstring& action) {
  const std::wstring program = ProgramIn(folder);
  const bool starts_it = RunValueStarts(program);
  if (action == L"current") {
    return starts_it ? kHelperDone : kHelperNotOn;
  }
  if (action == L"on") {
    // Already on: the user's mark in Windows' list stays as it is.
    const bool written = starts_it ? WriteRunValue(program) : EnableLaunchAtStartup(program);
    return written ? kHelperDone : kHelperWriteFailed;
  }
  if (action == L"off") {
    return !starts_it || DisableLaunchAtStartup() ? kHelperDone : kHelperWriteFailed;
  }
  return kHelperUsage;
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
  if (command == L"launch" && count == 3) {
    return StartProgram(args[2], L"");
  }
  if (command == L"elevated" && count == 2) {
    return Elevated() ? kHelperElevated : kHelperDone;
  }
  if (command == L"check" && count >= 4) {
    std::vector<std::wstring> paths = {kUninstallerFile, kInstallRecordFile};
    for (size_t i = 4; i < count; ++i) {
      std::vector<std::wstring> listed = ReadList(args[i]);
      paths.insert(paths.end(), listed.begin(), listed.end());
    }
    return Check(args[2], args[3], paths);
  }
  if (command == L"swap" && count == 8) {
    std::vector<std::wstring> old_files = {kUninstallerFile, kInstallRecordFile};
    std::vector<std::wstring> new_files = old_files;
    const std::vector<std::wstring> recorded = ReadList(args[6]);
    const std::vector<std::wstring> listed = ReadList(args[7]);
    old_files.insert(old_files.end(), recorded.begin(), recorded.end());
    new_files.insert(new_files.end(), listed.begin(), listed.end());
    const SwapOutcome outcome = SwapInstallation(args[2], args[3], args[4], old_files, new_files);
    if (outcome.result == SwapOutcome::Result::kDone) {
      return kHelperDone;
    }
    WriteText(args[5], outcome.failed_at);
    return outcome.result == SwapOutcome::Result::kRolledBack ? kHelperRolledBack : kHelperPartly;
  }
  if (command == L"remove" && count == 5) {
    const std::vector<std::wstring> paths = ReadList(args[4]);
    const int checked = Check(args[2], args[3], paths);
    return checked == kHelperDone ? Delete(args[2], args[3], paths) : checked;
  }
  if (command == L"finish" && count == 4) {
    const int finished =
        Finish(static_cast<DWORD>(std::wcstoul(args[2].c_str(), nullptr, 10)), args[3]);
    DeleteSelfOnceEnded();
    return finished;
  }
  if (command == L"compare" && count == 4) {
    return IsOlderVersion(args[2], args[3]) ? kHelperOlder : kHelperDone;
  }
  if (command == L"startup" && count == 4) {
    return Startup(args[2], args[3]);
  }
  if (command == L"register" && count == 3) {
    return RegisterWithShell(args[2]) ? kHelperDone : kHelperWriteFailed;
  }
  if (command == L"unregister" && count == 3) {
    return UnregisterFromShell(args[2]) ? kHelperDone : kHelperWriteFailed;
  }
  if (command == L"shortcut" && count == 3) {
    return SetShortcutAppId(args[2]) ? kHelperDone : kHelperWriteFailed;
  }
  return kHelperUsage;
}

}  // namespace

int APIENTRY wWinMain(_In_ HINSTANCE, _In_opt_ HINSTANCE, _In_ wchar_t*, _In_ int) {
  int argc = 0;
  LocalMemory<wchar_t*> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
  if (!argv) {
    return kHelperUsage;
  }
  return Run(std::vector<std::wstring>(argv.get(), argv.get() + argc));
}
