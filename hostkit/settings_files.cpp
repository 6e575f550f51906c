/*
 * Keeps window settings as INI entries in the [window] section of a settings file inside a named
 * folder under an APPDATA path; writes create that folder first, and reads use a sentinel default
 * to tell a missing key from a present one.
 */
#include "settings_files.h"

#include "host_contract.h"

namespace orvell {

std::wstring SettingsFolder(const std::wstring& appdata) {
  return JoinPath(appdata, kSettingsFolderName);
}

std::wstring SettingsPath(const std::wstring& appdata) {
  return JoinPath(SettingsFolder(appdata), kSettingsFileName);
}

std::optional<std::wstring> ReadSetting(const std::wstring& appdata, const wchar_t* key) {
  wchar_t value[256];
  // A default that no stored value is expected to match, so an empty stored value still counts as
  // present.
  const wchar_t kMissing[] = L"\x1-missing-\x1";
  GetPrivateProfileStringW(L"window", key, kMissing, value, 256, SettingsPath(appdata).c_str());
  if (std::wstring(value) == kMissing) {
    return std::nullopt;
  }
  return std::wstring(value);
}

void WriteSetting(const std::wstring& appdata, const wchar_t* key, const wchar_t* value) {
  // The profile write needs the folder to exist; the failure for an already existing folder is
  // ignored.
  CreateDirectoryW(SettingsFolder(appdata).c_str(), nullptr);
  WritePrivateProfileStringW(L"window", key, value, SettingsPath(appdata).c_str());
}

void WriteGeometry(const std::wstring& appdata, const RECT& rect) {
  WriteSetting(appdata, L"left", std::to_wstring(rect.left).c_str());
  WriteSetting(appdata, L"top", std::to_wstring(rect.top).c_str());
  WriteSetting(appdata, L"right", std::to_wstring(rect.right).c_str());
  WriteSetting(appdata, L"bottom", std::to_wstring(rect.bottom).c_str());
}

std::wstring PaddedFolderPath(const std::wstring& base, size_t length, std::wstring* named) {
  *named = base + ((length - base.size()) % 2 == 0 ? L"\\a" : L"\\ab");
  CreateDirectoryW(named->c_str(), nullptr);
  std::wstring path = *named;
  while (path.size() < length) {
    path += L"\\.";
  }
  return path;
}

}  // namespace orvell
