#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "files.h"

namespace orvell {

// Reads and writes the host's settings file under an APPDATA folder.
// The settings folder under an APPDATA folder.
std::wstring SettingsFolder(const std::wstring& appdata);
std::wstring SettingsPath(const std::wstring& appdata);
std::optional<std::wstring> ReadSetting(const std::wstring& appdata, const wchar_t* key);
void WriteSetting(const std::wstring& appdata, const wchar_t* key, const wchar_t* value);
// Writes the four edges of a remembered rectangle.
void WriteGeometry(const std::wstring& appdata, const RECT& rect);

// A path of exactly `length` characters (at least base's length + 3) that
// names a short folder under `base`, padded with "\." components; the folder,
// which exists, goes to *named. What a host does with such a path shows in
// that folder, whatever the platform's limits on long paths.
std::wstring PaddedFolderPath(const std::wstring& base, size_t length, std::wstring* named);

}  // namespace orvell
