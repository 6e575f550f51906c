#include "console_and_arguments.h"

#include <flutter_windows.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "native_handles.h"
#include "text.h"

void OpenConsoleWindow() {
  if (!::AllocConsole()) {
    return;
  }
  // The C streams are reopened on the new console. Where that fails, the
  // stream's descriptor is pointed at whatever standard output now is
  // (stderr follows stdout), so nothing written is lost to a closed stream.
  FILE* unused;
  if (freopen_s(&unused, "CONOUT$", "w", stdout)) {
    _dup2(_fileno(stdout), 1);
  }
  if (freopen_s(&unused, "CONOUT$", "w", stderr)) {
    _dup2(_fileno(stdout), 2);
  }
  // The C++ streams and the engine's own copy of the C runtime's streams
  // follow the reopened ones.
  std::ios::sync_with_stdio(true);
  FlutterDesktopResyncOutputStreams();
}

std::vector<std::string> CommandLineArguments() {
  int argc = 0;
  LocalMemory<wchar_t*> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
  if (!argv) {
    return std::vector<std::string>();
  }
  std::vector<std::string> command_line_arguments;
  // Index 0 is the program's own name.
  for (int i = 1; i < argc; ++i) {
    command_line_arguments.push_back(Utf8FromWide(argv.get()[i]));
  }
  return command_line_arguments;
}
