/*
 * Converts between UTF-16 and UTF-8 with the Windows code-page calls and checks UTF-8 by hand.
 * Each conversion first asks for the output length, then fills a buffer of exactly that size.
 * Invalid input, empty input or a size beyond int range gives an empty result rather than a
 * partial one.
 */
#include "text.h"

#include <windows.h>

#include <cwchar>

namespace {

std::string Utf8FromUnits(const wchar_t* units, int count) {
  // A zero count is answered here rather than passed to the conversion call.
  if (count <= 0) {
    return std::string();
  }
  // WC_ERR_INVALID_CHARS makes a lone surrogate fail the call instead of becoming a replacement
  // character.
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
  // Counting stops at 32767 units, so a longer string converts only its first 32767.
  return Utf8FromUnits(utf16_string, static_cast<int>(::wcsnlen(utf16_string, 0x7FFF)));
}

std::string Utf8FromWide(const std::wstring& utf16_string) {
  if (utf16_string.size() > 0x7FFFFFFF) {
    return std::string();
  }
  return Utf8FromUnits(utf16_string.data(), static_cast<int>(utf16_string.size()));
}

bool IsUtf8WithoutZero(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == 0) {
      return false;
    }
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The length of the sequence and the range its second byte must be in,
    // which rules out overlong forms, surrogates and code points past U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 fall to the else branch, since they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      // For example, ED A0 80 would be U+D800, a surrogate, and fails because A0 is above 9F; E0
      // 80 80 is an overlong form and fails because 80 is below A0.
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is rejected.
    if (text.size() - i < length) {
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
        return false;
      }
    }
    i += length;
  }
  return true;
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
