// Stands in for the setup helper in a setup program that the tests build: it
// runs the real helper (the environment's ORVELL_REAL_HELPER) with the same
// arguments and ends with its exit code. Once it has run the command that
// ORVELL_VANISH_AFTER names, it renames its own file away, so that every later
// start of it fails, as when security software quarantines the helper in the
// middle of a setup.

#include <windows.h>

#include <cwchar>
#include <string>

#include "native_handles.h"

namespace {

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2];
  const DWORD length = GetEnvironmentVariableW(name, value, ARRAYSIZE(value));
  return length > 0 && length < ARRAYSIZE(value) ? std::wstring(value, length) : std::wstring();
}

// The command line after this program's own name.
std::wstring Arguments() {
  const wchar_t* line = GetCommandLineW();
  if (*line == L'"') {
    line = wcschr(line + 1, L'"');
    line = line == nullptr ? L"" : line + 1;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') {
      ++line;
    }
  }
  return line;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring real = Environment(L"ORVELL_REAL_HELPER");
  if (real.empty()) {
    return 70;
  }
  std::wstring command = L"\"" + real + L"\"" + Arguments();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(real.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    return 71;
  }
  OwnedProcess process(started);
  WaitForSingleObject(process.process.get(), INFINITE);
  DWORD code = 71;
  GetExitCodeProcess(process.process.get(), &code);
  if (argc > 1 && Environment(L"ORVELL_VANISH_AFTER") == argv[1]) {
    wchar_t self[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameW(nullptr, self, ARRAYSIZE(self));
    const std::wstring path(self, length);
    MoveFileExW(path.c_str(), (path + L".gone").c_str(), 0);
  }
  return static_cast<int>(code);
}
