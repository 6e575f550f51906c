#include "text.h"

#include <windows.h>

#include <cwchar>

namespace {

std::string Utf8FromUnits(const wchar_t* units, int count) {
  if (count <= 0) {
    return std::string();
  }
  const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, count, nullptr, 0,
                                           nullptr, nullptr);
  if (length <= 0) {
    return std::string();
  }
  std::string utf8(static_cast<size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, count, utf8.data(), length,
                            nullptr, nullptr) != length) {
    return std::string();
  }
  return utf8;
}

}  // namespace

std::string Utf8FromWide(const wchar_t* utf16_string) {
  if (utf16_string == nullptr) {
    return std::string();
  }
  return Utf8FromUnits(utf16_string, static_cast<int>(::wcsnlen(utf16_string, 0x7FFF)));
}

std::string Utf8FromWide(const std::wstring& utf16_string) {
  if (utf16_string.size() > 0x7FFFFFFF) {
    return std::string();
  }
  return Utf8FromUnits(utf16_string.data(), static_cast<int>(utf16_string.size()));
}

std::wstring WideFromUtf8(const std::string& utf8_string) {
  if (utf8_string.empty() || utf8_string.size() > 0x7FFFFFFF) {
    return std::wstring();
  }
  const int count = static_cast<int>(utf8_string.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_string.data(), count, nullptr, 0);
  if (length <= 0) {
    return std::wstring();
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_string.data(), count, wide.data(),
                            length) != length) {
    return std::wstring();
  }
  return wide;
}
