// The one conversion between UTF-16 and UTF-8, as tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.h"

namespace {

// Invalid input gives an empty string for the whole text, never a partial conversion; a null
// pointer gives empty too.
TEST(Utf8FromWideTest, ConvertsOrGivesEmpty) {
  struct Case {
    const char* what;
    std::wstring input;
    std::string expected;
  };
  // The unpaired high surrogate is split into two literals so that b is not read as one more hex
  // digit of the escape before it.
  const Case cases[] = {
      {"empty", L"", ""},
      {"ASCII", L"orvell", "orvell"},
      {"Chinese", L"Orvell \u6E05\u5355", "Orvell \xE6\xB8\x85\xE5\x8D\x95"},
      {"surrogate pair", L"\U0001F600", "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate",
       std::wstring(L"a\xD800"
                    L"b"),
       ""},
      {"unpaired low surrogate", std::wstring(L"\xDC00"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8FromWide(c.input.c_str()), c.expected);
  }
  EXPECT_EQ(Utf8FromWide(nullptr), "");
}

TEST(Utf8FromWideTest, ConvertsAtMost32767CodeUnits) {
  // The limit counts UTF-16 code units of the input before conversion: 40000 units keep 32767.
  std::wstring long_text(40000, L'x');
  EXPECT_EQ(Utf8FromWide(long_text.c_str()), std::string(32767, 'x'));
  // A cut that falls between the two halves of a pair leaves a lone high
  // surrogate at the end: the whole text is invalid.
  std::wstring split(32766, L'x');
  // 32766 units plus a pair put the high half at unit 32767, the last one kept.
  split += L"\U0001F600";
  EXPECT_EQ(Utf8FromWide(split.c_str()), "");
  // A pair that ends exactly at the limit survives.
  std::wstring whole(32765, L'x');
  // 32765 plus two is exactly 32767, so the pair is kept whole and the tail is cut.
  whole += L"\U0001F600";
  whole += L"tail";
  EXPECT_EQ(Utf8FromWide(whole.c_str()), std::string(32765, 'x') + "\xF0\x9F\x98\x80");
}

TEST(WideFromUtf8Test, ConvertsOrGivesEmpty) {
  struct Case {
    const char* what;
    std::string input;
    std::wstring expected;
  };
  const Case cases[] = {
      {"empty", "", L""},
      {"ASCII", "orvell", L"orvell"},
      {"Chinese", "Orvell \xE6\xB8\x85\xE5\x8D\x95", L"Orvell \u6E05\u5355"},
      {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
      {"a cut sequence", "a\xE6\xB8", L""},
      {"a lone continuation byte", "\x80", L""},
      {"an overlong form", "\xC0\xAF", L""},
      {"an encoded surrogate", "\xED\xA0\x80", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WideFromUtf8(c.input), c.expected);
    // And back, for what converted.
    if (!c.expected.empty()) {
      EXPECT_EQ(Utf8FromWide(c.expected), c.input);
    }
  }
}

// Well-formed UTF-8 is not enough on its own: a zero byte is refused too, and four-byte forms are
// taken only up to the row marked as the last code point.
TEST(IsUtf8WithoutZeroTest, TakesWellFormedTextOnly) {
  const struct {
    const char* what;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII", "orvell --background", true},
      {"Chinese", "\xE6\xB8\x85\xE5\x8D\x95", true},
      {"four bytes, the last code point", "\xF4\x8F\xBF\xBF", true},
      {"a zero byte", std::string("a\0b", 3), false},
      {"a lone continuation byte", "\x80", false},
      {"a cut sequence", "\xE6\xB8", false},
      {"an overlong two-byte form", "\xC1\xBF", false},
      {"an overlong three-byte form", "\xE0\x9F\xBF", false},
      {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a lead byte past F4", "\xF5\x80\x80\x80", false},
      {"a second byte that is no continuation", "\xE6\x41\x85", false},
  };
  for (const auto& c : cases) {
    // The row's name goes with each failure, since this loop has no SCOPED_TRACE.
    EXPECT_EQ(IsUtf8WithoutZero(c.text), c.valid) << c.what;
  }
}

}  // namespace
