/*
 * Small process helpers for the runner: giving the process a console and rebinding the C streams
 * to it, reading the command line as UTF-8 arguments, converting UTF-16 text to UTF-8, and finding
 * the program's own path. CommandLineArguments hands each argument to Utf8FromWide, and the other
 * functions stand alone.
 */
#include "utils.h"

#include <flutter_windows.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iostream>

#include "native_handles.h"

void OpenConsoleWindow() {
  if (!::AllocConsole()) {
    return;
  }
  FILE* unused;
  if (freopen_s(&unused, "CONOUT$", "w", stdout)) {
    _dup2(_fileno(stdout), 1);
  }
  if (freopen_s(&unused, "CONOUT$", "w", stderr)) {
    _dup2(_fileno(stdout), 2);
  }
  // Keeps the C++ streams tied to the reopened C streams, then lets the Flutter engine pick up the
  // new output handles as well.
  std::ios::sync_with_stdio(true);
  FlutterDesktopResyncOutputStreams();
}

std::vector<std::string> CommandLineArguments() {
  int argc = 0;
  LocalMemory<wchar_t*> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
  // A failed CommandLineToArgvW gives no arguments at all, rather than a partial list.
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

std::string Utf8FromWide(const wchar_t* utf16_string) {
  if (utf16_string == nullptr) {
    return std::string();
  }
  // The length is capped at 0x7FFF code units. Because the length is passed explicitly, the result
  // carries no terminating NUL.
  unsigned int input_length = static_cast<unsigned int>(::wcsnlen(utf16_string, 0x7FFF));
  // The first call, with no buffer, only measures. For L"é", one code unit, it returns 2 bytes.
  int target_length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string,
                                            input_length, nullptr, 0, nullptr, nullptr);
  std::string utf8_string;
  // Zero means empty input or, with WC_ERR_INVALID_CHARS, an unpaired surrogate.
  if (target_length == 0 ||
      static_cast<std::string::size_type>(target_length) > utf8_string.max_size()) {
    return utf8_string;
  }
  utf8_string.resize(target_length);
  int converted_length =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string, input_length,
                            utf8_string.data(), target_length, nullptr, nullptr);
  if (converted_length == 0) {
    return std::string();
  }
  return utf8_string;
}

std::wstring ExecutablePath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    // A buffer that is too small makes the call truncate and return the buffer's size, so only a
    // length below the size is complete.
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return std::wstring();
    }
    if (length < path.size()) {
      return std::wstring(path.data(), length);
    }
    // The size grows 260, 520, … 33280. If 33280 units still truncate, the path is given up as
    // empty.
    if (path.size() >= 32768) {
      return std::wstring();
    }
    path.resize(path.size() * 2);
  }
}
