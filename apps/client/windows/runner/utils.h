#pragma once

#include <string>
#include <vector>

// Gives the process a console of its own and points standard output and
// standard error at it.
void OpenConsoleWindow();

// The process's arguments after the program name, as UTF-8, in order. An
// argument that is not valid UTF-16 is an empty string in its position.
std::vector<std::string> CommandLineArguments();

// Converts a NUL-terminated UTF-16 string, of at most its first 32767 code
// units, to UTF-8. Null, empty or invalid input gives an empty string.
std::string Utf8FromWide(const wchar_t* utf16_string);

// The full path of this process's program file; empty when it cannot be read.
std::wstring ExecutablePath();
