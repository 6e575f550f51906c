#pragma once

#include <windows.h>

#include <string>

// Paths as Windows compares them, and the programs behind processes.

// `text` with its case folded the one way the project compares names of
// files (file names on Windows ignore case).
std::wstring FoldCase(std::wstring text);

// The full form of a path with its case folded, so that every spelling of
// one file compares equal: case, "/" for "\", doubled separators, "." and
// ".." parts, trailing dots, the "\\?\" and "\\?\UNC\" prefixes. The path as
// given, folded, when it has no full form.
std::wstring FoldedFullPath(const std::wstring& path);

// True when the command line `command` starts `program` (a full path): its
// first part, by the system's splitting rules, names that same file.
bool CommandStarts(const std::wstring& command, const std::wstring& program);

// The full path of this process's program file; empty when it cannot be read.
std::wstring ExecutablePath();

// The full path of the program file that `process` (opened with at least
// PROCESS_QUERY_LIMITED_INFORMATION) was started from; empty when it cannot
// be read.
std::wstring ProcessImagePath(HANDLE process);
// The same for the process `process_id`.
std::wstring ProcessImagePath(DWORD process_id);
