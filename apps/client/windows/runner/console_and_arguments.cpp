#include "console_and_arguments.h"

#include <flutter_windows.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>

#include "host_contract.h"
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

namespace {

bool IsBlank(wchar_t unit) {
  return unit == L' ' || unit == L'\t';
}

// The text between the quotes of a quoted rest after a "--" that no quoted
// argument precedes (see ArgumentsOfCommandLine); nothing otherwise.
std::optional<std::wstring> QuotedLinkAfterEndOfSwitches(const std::wstring& line) {
  size_t at = 0;
  // The program's name: to the closing quote, or to the first blank.
  if (!line.empty() && line[0] == L'"') {
    at = line.find(L'"', 1);
    at = at == std::wstring::npos ? line.size() : at + 1;
  }
  while (at < line.size() && !IsBlank(line[at])) {
    ++at;
  }
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) {
      ++at;
    }
    if (at == line.size()) {
      return std::nullopt;
    }
    const size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) {
      ++at;
    }
    const std::wstring token = line.substr(start, at - start);
    if (token.find(L'"') != std::wstring::npos) {
      return std::nullopt;
    }
    if (token == kEndOfSwitches) {
      break;
    }
  }
  size_t first = at;
  while (first < line.size() && IsBlank(line[first])) {
    ++first;
  }
  size_t end = line.size();
  while (end > first && IsBlank(line[end - 1])) {
    --end;
  }
  if (end - first < 2 || line[first] != L'"' || line[end - 1] != L'"') {
    return std::nullopt;
  }
  return line.substr(first + 1, end - first - 2);
}

}  // namespace

std::vector<std::string> ArgumentsOfCommandLine(const std::wstring& command_line) {
  int argc = 0;
  LocalMemory<wchar_t*> argv(::CommandLineToArgvW(command_line.c_str(), &argc));
  if (!argv) {
    return std::vector<std::string>();
  }
  std::vector<std::string> arguments;
  // Index 0 is the program's own name.
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(Utf8FromWide(argv.get()[i]));
  }
  // Nothing before "--" was quoted, so Windows split it as the scan above
  // did: the first "--" here is the one the scan found.
  if (std::optional<std::wstring> link = QuotedLinkAfterEndOfSwitches(command_line)) {
    auto end_of_switches = std::find(arguments.begin(), arguments.end(), "--");
    if (end_of_switches != arguments.end()) {
      arguments.erase(end_of_switches + 1, arguments.end());
      arguments.push_back(Utf8FromWide(*link));
    }
  }
  return arguments;
}

std::vector<std::string> CommandLineArguments() {
  return ArgumentsOfCommandLine(::GetCommandLineW());
}
