// What the setup program asks of the system while it installs, upgrades or
// removes the program; the setup program carries it and runs it from its
// temporary folder. A windowless program that answers with its exit code:
//
//   setup_helper end FOLDER TIMEOUT_MS
//     Asks every running host started from FOLDER\orvell.exe (whatever
//     settings file it uses) to end the way the tray's "退出" does, so that it
//     saves its geometry and removes its icon, and waits for all of them.
//     0: none is left; 2: some host still runs after TIMEOUT_MS.
//   setup_helper check FOLDER RELATIVE_PATH...
//     0 when every one of these files that exists in FOLDER can be replaced
//     now (opened for writing with no sharing); 3 when one cannot.

#include <windows.h>

#include <tlhelp32.h>

#include <cwchar>
#include <string>
#include <vector>

#include "folded_path.h"
#include "host_contract.h"

namespace {

constexpr DWORD kPollMs = 50;

constexpr int kDone = 0;
constexpr int kUsage = 1;
constexpr int kStillRunning = 2;
constexpr int kInUse = 3;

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

// Asks the host windows of `processes` to end as "退出" does.
void AskToEnd(const std::vector<DWORD>& processes) {
  for (HWND window = ::FindWindowExW(nullptr, nullptr, kHostWindowClass, nullptr); window;
       window = ::FindWindowExW(nullptr, window, kHostWindowClass, nullptr)) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    for (DWORD process : processes) {
      if (process == owner) {
        ::PostMessageW(window, WM_COMMAND, kMenuExit, 0);
      }
    }
  }
}

int EndHosts(const std::wstring& folder, DWORD timeout_ms) {
  const std::wstring host_image = FoldedFullPath(folder + L"\\orvell.exe");
  const DWORD start = ::GetTickCount();
  for (;;) {
    std::vector<DWORD> running = HostProcesses(host_image);
    if (running.empty()) {
      return kDone;
    }
    if (::GetTickCount() - start >= timeout_ms) {
      return kStillRunning;
    }
    // Asked again on every round: a host that was still starting has its
    // window only now.
    AskToEnd(running);
    ::Sleep(kPollMs);
  }
}

int CheckReplaceable(const std::wstring& folder, int count, wchar_t** relative_paths) {
  for (int i = 0; i < count; ++i) {
    std::wstring path = folder + L"\\" + relative_paths[i];
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND) {
        continue;
      }
      return kInUse;
    }
    ::CloseHandle(file);
  }
  return kDone;
}

}  // namespace

int APIENTRY wWinMain(_In_ HINSTANCE, _In_opt_ HINSTANCE, _In_ wchar_t*, _In_ int) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) {
    return kUsage;
  }
  int result = kUsage;
  if (argc == 4 && std::wcscmp(argv[1], L"end") == 0) {
    result = EndHosts(argv[2], static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  } else if (argc >= 3 && std::wcscmp(argv[1], L"check") == 0) {
    result = CheckReplaceable(argv[2], argc - 3, argv + 3);
  }
  ::LocalFree(argv);
  return result;
}
