// The setup helper's dealings with running hosts: finding those of an
// installation, asking them to end as "退出" does, starting Orvell again, and
// whether the helper runs elevated.

#include "helper_hosts.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <map>

#include "files.h"
#include "host_contract.h"
#include "native_handles.h"
#include "paths.h"
#include "setup_contract.h"
#include "shell_start.h"

namespace {

constexpr DWORD kPollMs = 50;
// How long a host's window is given to answer before it counts as hung.
constexpr UINT kAnswerMs = 1000;
// How long a program that the shell took a request for is given to appear.
constexpr DWORD kSeenToStartMs = 10000;

std::wstring ProgramIn(const std::wstring& folder) {
  return JoinPath(folder, kHostProgramFile);
}

// The processes running the program `host_image` (folded).
std::vector<DWORD> HostProcesses(const std::wstring& host_image) {
  std::vector<DWORD> found;
  UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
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

// True when a process of the program `host_image` (folded) that is not among
// `before` runs, or ran, within kSeenToStartMs.
bool SeenToStart(const std::wstring& host_image, const std::vector<DWORD>& before) {
  const DWORD start = ::GetTickCount();
  do {
    for (DWORD id : HostProcesses(host_image)) {
      if (std::find(before.begin(), before.end(), id) == before.end()) {
        return true;
      }
    }
    ::Sleep(kPollMs);
  } while (::GetTickCount() - start < kSeenToStartMs);
  return false;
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

}  // namespace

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
  WriteWholeFile(state_file, state);
  return running.empty() ? kHelperDone : WhyStillRunning(running.front());
}

// Starts FOLDER\orvell.exe with `arguments` through the desktop's shell: at
// the user's normal level even from a setup run as administrator, and not as
// a child that a caller waiting for the setup's process tree would wait for.
// Without a desktop shell to ask, as a child of this process.
int StartProgram(const std::wstring& folder, const std::wstring& arguments) {
  const std::wstring program = ProgramIn(folder);
  // The shell may take the request and start nothing (S_FALSE counts as
  // success): a start counts only when a new process of the program is seen.
  const std::wstring image = FoldedFullPath(program);
  const std::vector<DWORD> before = HostProcesses(image);
  if (StartThroughTheShell(program, arguments, folder) && SeenToStart(image, before)) {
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
  const std::string state = ReadWholeFile(state_file);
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
