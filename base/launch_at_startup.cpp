#include "launch_at_startup.h"

#include <windows.h>

#include <vector>

#include "host_contract.h"
#include "paths.h"

namespace {

// The entry that Windows' list writes for a switched-on app.
constexpr BYTE kApprovedOn[12] = {2};

bool Removed(LSTATUS status) {
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// The Run value's text, expanded when it is stored expandable; empty when
// there is none.
std::wstring RunValue() {
  DWORD type = 0;
  DWORD size = 0;
  constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName, kFlags, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return std::wstring();
  }
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1);
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName, kFlags, &type, text.data(),
                     &size) != ERROR_SUCCESS) {
    return std::wstring();
  }
  std::wstring value(text.data());
  if (type == REG_EXPAND_SZ) {
    DWORD length = ::ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
    std::vector<wchar_t> expanded(length + 1);
    if (length == 0 ||
        ::ExpandEnvironmentStringsW(value.c_str(), expanded.data(), length + 1) == 0) {
      return std::wstring();
    }
    value = expanded.data();
  }
  return value;
}

// True when Windows' list of startup apps has the entry switched off.
bool SwitchedOffByUser() {
  BYTE entry[64];
  DWORD size = sizeof(entry);
  if (::RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, kRunValueName, RRF_RT_REG_BINARY,
                     nullptr, entry, &size) != ERROR_SUCCESS ||
      size == 0) {
    return false;
  }
  return (entry[0] & 1) != 0;
}

}  // namespace

std::wstring StartupCommand(const std::wstring& program) {
  return L"\"" + program + L"\" " + kBackgroundSwitch;
}

bool WriteRunValue(const std::wstring& program) {
  const std::wstring command = StartupCommand(program);
  return ::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName, REG_SZ, command.c_str(),
                           static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) ==
         ERROR_SUCCESS;
}

bool EnableLaunchAtStartup(const std::wstring& program) {
  if (!WriteRunValue(program)) {
    return false;
  }
  // The user has just asked for it in the app, so a "switched off" mark
  // from Windows' list no longer holds.
  if (SwitchedOffByUser()) {
    return ::RegSetKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, kRunValueName, REG_BINARY,
                             kApprovedOn, sizeof(kApprovedOn)) == ERROR_SUCCESS;
  }
  return true;
}

bool DisableLaunchAtStartup() {
  // The mark goes only with the value: a "switched off" mark left alone
  // keeps a value that could not be removed from starting the program.
  return Removed(::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName)) &&
         Removed(::RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, kRunValueName));
}

bool RunValueStarts(const std::wstring& program) {
  return CommandStarts(RunValue(), program);
}

bool IsLaunchAtStartupEnabled(const std::wstring& program) {
  return RunValueStarts(program) && !SwitchedOffByUser();
}
