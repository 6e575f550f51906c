#pragma once

#include <string>

// Where the settings file lives: %APPDATA%\OrvellList\window.ini.

// The settings folder's full path; empty when APPDATA is unset or too long.
std::wstring SettingsFolderPath();

// The settings file's full path, formed without creating anything; empty
// when none can be formed.
std::wstring SettingsFilePath();

// Creates the settings folder (one level) if it is not there, and returns
// the settings file's full path; empty when none can be formed.
std::wstring CreateSettingsFolder();
