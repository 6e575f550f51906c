#include "folded_path.h"

#include <windows.h>

#include <vector>

std::wstring FoldedFullPath(const std::wstring& path) {
  std::wstring full = path;
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size != 0) {
    std::vector<wchar_t> buffer(size);
    DWORD length = ::GetFullPathNameW(path.c_str(), size, buffer.data(), nullptr);
    if (length != 0 && length < size) {
      full.assign(buffer.data(), length);
    }
  }
  if (!full.empty()) {
    ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  }
  return full;
}
