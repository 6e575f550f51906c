/*
 * Forms the settings folder and file paths under APPDATA and creates that folder on request; each
 * function returns empty when APPDATA is unset or does not fit.
 */
#include "settings_location.h"

#include <windows.h>

#include "files.h"
#include "host_contract.h"

std::wstring SettingsFolderPath() {
  wchar_t appdata[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not a length.
  if (length == 0 || length >= MAX_PATH) {
    return std::wstring();
  }
  return JoinPath(std::wstring(appdata, length), kSettingsFolderName);
}

std::wstring SettingsFilePath() {
  const std::wstring folder = SettingsFolderPath();
  return folder.empty() ? std::wstring() : JoinPath(folder, kSettingsFileName);
}

std::wstring CreateSettingsFolder() {
  const std::wstring folder = SettingsFolderPath();
  if (folder.empty()) {
    return std::wstring();
  }
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return JoinPath(folder, kSettingsFileName);
}
