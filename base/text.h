#pragma once

#include <string>

// Converts a NUL-terminated UTF-16 string, of at most its first 32767 code
// units, to UTF-8. Null, empty or invalid input gives an empty string.
std::string Utf8FromWide(const wchar_t* utf16_string);
std::string Utf8FromWide(const std::wstring& utf16_string);

// Converts UTF-8 to UTF-16. Empty or invalid input gives an empty string.
std::wstring WideFromUtf8(const std::string& utf8_string);

// True when `text` is well-formed UTF-8 (no overlong form, no surrogate,
// nothing above U+10FFFF) and holds no zero byte.
bool IsUtf8WithoutZero(const std::string& text);
