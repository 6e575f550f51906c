// The end of an uninstall: the uninstaller, which runs from the folder it
// removes, cannot delete itself; a copy of the helper in the temporary folder
// does, and then has itself deleted.

#include "helper_finish.h"

#include <windows.h>

#include "files.h"
#include "native_handles.h"
#include "paths.h"
#include "setup_contract.h"

namespace {

constexpr DWORD kPollMs = 50;

}  // namespace

int Finish(DWORD process_id, const std::wstring& folder) {
  constexpr DWORD kWaitMs = 60000;
  // However long the uninstaller stays (its last page may stay open for
  // hours): its file can go only once it has ended.
  if (UniqueHandle process{::OpenProcess(SYNCHRONIZE, FALSE, process_id)}) {
    ::WaitForSingleObject(process.get(), INFINITE);
  }
  const std::wstring uninstaller = JoinPath(folder, kUninstallerFile);
  // The system lets go of an ended program's file a moment after the end.
  const DWORD start = ::GetTickCount();
  while (!::DeleteFileW(uninstaller.c_str()) && !NamesNothing(::GetLastError())) {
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
