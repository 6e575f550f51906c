/*
 * Brings paths to one comparable form and reads the program paths of processes. A path loses its
 * long-path prefix, is expanded by GetFullPathNameW and is upper-cased, so different spellings of
 * one file compare equal as strings. CommandStarts compares a command line's first part the same
 * way. The lookups answer an empty string on failure.
 */
#include "paths.h"

#include <shellapi.h>

#include <vector>

#include "native_handles.h"

namespace {

// The longest path that Windows hands out, in UTF-16 units with the NUL.
constexpr size_t kLongestPath = 32768;

// Turns the long-path forms "\\?\C:\..." and "\\?\UNC\server\..." into the
// ordinary ones, which the full-path rules below then make canonical.
std::wstring WithoutLongPathPrefix(const std::wstring& path) {
  // The UNC form is tested first because it also begins with \\?\; for example \\?\UNC\srv\share
  // becomes \\srv\share.
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    return L"\\\\" + path.substr(8);
  }
  if (path.compare(0, 4, L"\\\\?\\") == 0) {
    return path.substr(4);
  }
  return path;
}

}  // namespace

std::wstring FoldCase(std::wstring text) {
  if (!text.empty()) {
    ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  }
  return text;
}

std::wstring FoldedFullPath(const std::wstring& path) {
  const std::wstring plain = WithoutLongPathPrefix(path);
  std::wstring full = plain;
  // The first call gives the needed size including the NUL, and the second gives the length
  // without it; a result that does not fit keeps the plain path.
  DWORD size = ::GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
  if (size != 0) {
    std::vector<wchar_t> buffer(size);
    DWORD length = ::GetFullPathNameW(plain.c_str(), size, buffer.data(), nullptr);
    if (length != 0 && length < size) {
      full.assign(buffer.data(), length);
    }
  }
  return FoldCase(full);
}

bool CommandStarts(const std::wstring& command, const std::wstring& program) {
  // An empty line would give this process's own name.
  if (command.find_first_not_of(L" \t") == std::wstring::npos) {
    return false;
  }
  int count = 0;
  LocalMemory<wchar_t*> arguments(::CommandLineToArgvW(command.c_str(), &count));
  if (!arguments || count < 1) {
    return false;
  }
  // The splitting rules have already removed quotes, so "C:\Apps\x.exe" -a yields C:\Apps\x.exe.
  const std::wstring started = arguments.get()[0];
  return !started.empty() && FoldedFullPath(started) == FoldedFullPath(program);
}

std::wstring ExecutablePath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return std::wstring();
    }
    // A truncated name reports the whole buffer size, so only a shorter length is complete; the
    // buffer doubles from 260 up to 33280 units before this gives up.
    if (length < path.size()) {
      return std::wstring(path.data(), length);
    }
    if (path.size() >= kLongestPath) {
      return std::wstring();
    }
    path.resize(path.size() * 2);
  }
}

std::wstring ProcessImagePath(HANDLE process) {
  std::vector<wchar_t> path(kLongestPath);
  DWORD size = static_cast<DWORD>(path.size());
  // On success `size` is rewritten to the length without the NUL.
  if (process == nullptr || !::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
    return std::wstring();
  }
  return std::wstring(path.data(), size);
}

std::wstring ProcessImagePath(DWORD process_id) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  return ProcessImagePath(process.get());
}
