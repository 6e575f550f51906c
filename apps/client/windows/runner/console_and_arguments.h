#pragma once

#include <string>
#include <vector>

// Gives the process a console of its own and points standard output and
// standard error at it.
void OpenConsoleWindow();

// The process's arguments after the program name, as UTF-8, in order. An
// argument that is not valid UTF-16 is an empty string in its position.
std::vector<std::string> CommandLineArguments();
