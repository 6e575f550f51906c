#include "folded_path.h"

#include <windows.h>

#include <vector>

namespace {

// Turns the long-path forms "\\?\C:\..." and "\\?\UNC\server\..." into the
// ordinary ones, which the full-path rules below then make canonical.
std::wstring WithoutLongPathPrefix(const std::wstring& path) {
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    return L"\\\\" + path.substr(8);
  }
  if (path.compare(0, 4, L"\\\\?\\") == 0) {
    return path.substr(4);
  }
  return path;
}

}  // namespace

std::wstring FoldedFullPath(const std::wstring& path) {
  const std::wstring plain = WithoutLongPathPrefix(path);
  std::wstring full = plain;
  DWORD size = ::GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
  if (size != 0) {
    std::vector<wchar_t> buffer(size);
    DWORD length = ::GetFullPathNameW(plain.c_str(), size, buffer.data(), nullptr);
    if (length != 0 && length < size) {
      full.assign(buffer.data(), length);
    }
  }
  if (!full.empty()) {
    ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  }
  return full;
}
