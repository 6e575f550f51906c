#pragma once

#include <string>

// Start at sign-in for the program at `program` (a full path): the Run value
// of the current user and Windows' own switch for it.

// The command that the Run value holds for `program`.
std::wstring StartupCommand(const std::wstring& program);

// Writes the Run value for `program` (replacing one that names another copy)
// and leaves Windows' mark for it as it is. False when the write fails.
bool WriteRunValue(const std::wstring& program);

// Writes the Run value for `program` (replacing one that names another copy)
// and clears a "switched off" mark in Windows' list of startup apps. False
// when a write fails.
bool EnableLaunchAtStartup(const std::wstring& program);

// Removes the Run value and Windows' mark for it. False when one is there
// and cannot be removed.
bool DisableLaunchAtStartup();

// True when the Run value exists and starts `program`, whatever Windows'
// list says of it.
bool RunValueStarts(const std::wstring& program);

// True only when the Run value exists, starts `program`, and is not
// switched off in Windows' list of startup apps.
bool IsLaunchAtStartupEnabled(const std::wstring& program);
