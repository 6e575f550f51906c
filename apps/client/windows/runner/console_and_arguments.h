#pragma once

#include <string>
#include <vector>

// Gives the process a console of its own and points standard output and
// standard error at it.
void OpenConsoleWindow();

// The arguments of `command_line` after the program name, as UTF-8, in
// order, split by Windows' rules, with one exception: after "--", text in
// quotes to the end of the line is one argument, taken as it stands. That is
// how the shell starts a link (`"<folder>\orvell.exe" -- "%1"`, the link put
// in as it is), and Windows' rules would end a link ending in a backslash
// with the closing quote and drop the link's own quotes. The exception holds
// while nothing before "--" is quoted but the program's name. An argument
// that is not valid UTF-16 is an empty string in its position.
std::vector<std::string> ArgumentsOfCommandLine(const std::wstring& command_line);

// The process's own arguments, as ArgumentsOfCommandLine reads them.
std::vector<std::string> CommandLineArguments();
