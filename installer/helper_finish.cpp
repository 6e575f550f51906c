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
// How long an ended program's file may stay held by the system.
constexpr DWORD kReleaseMs = 60000;

// The temporary folder, a full path without the closing separator; empty
// when it cannot be read.
std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) {
    return std::wstring();
  }
  return std::wstring(temp, length - 1);
}

// Deletes `path` once the system lets go of it; false after kReleaseMs.
bool DeleteWhenReleased(const std::wstring& path) {
  const DWORD start = ::GetTickCount();
  while (!::DeleteFileW(path.c_str()) && !NamesNothing(::GetLastError())) {
    if (::GetTickCount() - start >= kReleaseMs) {
      return false;
    }
    ::Sleep(kPollMs);
  }
  return true;
}

void WaitForEnd(DWORD process_id) {
  if (UniqueHandle process{::OpenProcess(SYNCHRONIZE, FALSE, process_id)}) {
    ::WaitForSingleObject(process.get(), INFINITE);
  }
}

}  // namespace

int Finish(DWORD process_id, const std::wstring& folder) {
  // However long the uninstaller stays (its last page may stay open for
  // hours): its file can go only once it has ended.
  WaitForEnd(process_id);
  if (!DeleteWhenReleased(JoinPath(folder, kUninstallerFile))) {
    return kHelperPartly;
  }
  ::RemoveDirectoryW(folder.c_str());
  return kHelperDone;
}

int Forget(DWORD process_id, const std::wstring& file) {
  const std::wstring temp = TempFolder();
  const std::wstring parent = file.substr(0, file.find_last_of(L'\\'));
  const std::wstring folded_temp = FoldedFullPath(temp);
  const std::wstring folded_parent = FoldedFullPath(parent);
  if (temp.empty() || folded_parent.rfind(folded_temp + L"\\", 0) != 0) {
    return kHelperUsage;  // nothing outside the temporary folder goes
  }
  // Started from the uninstaller, this process may have inherited that
  // folder as its working folder, which would keep it.
  ::SetCurrentDirectoryW(temp.c_str());
  WaitForEnd(process_id);
  if (!DeleteWhenReleased(file)) {
    return kHelperPartly;
  }
  ::RemoveDirectoryW(parent.c_str());
  return kHelperDone;
}

// A running program cannot delete its own file: the command processor does,
// a moment after this process has ended. Only a copy in the temporary folder
// goes; the path is this program's own.
void DeleteSelfOnceEnded() {
  const std::wstring self = ExecutablePath();
  const std::wstring temp = TempFolder();
  wchar_t system[MAX_PATH];
  const UINT system_length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (self.empty() || temp.empty() || system_length == 0 || system_length >= MAX_PATH ||
      FoldedFullPath(self.substr(0, self.find_last_of(L'\\'))) != FoldedFullPath(temp)) {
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
