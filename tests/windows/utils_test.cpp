// The entry function's utilities, as tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dpi_cases.h"
#include "utils.h"
#include "win32_window.h"

namespace {

TEST(Utf8FromWideTest, ConvertsOrGivesEmpty) {
  struct Case {
    const char* what;
    std::wstring input;
    std::string expected;
  };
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
  std::wstring long_text(40000, L'x');
  EXPECT_EQ(Utf8FromWide(long_text.c_str()), std::string(32767, 'x'));
  // A cut that falls between the two halves of a pair leaves a lone high
  // surrogate at the end: the whole text is invalid.
  std::wstring split(32766, L'x');
  split += L"\U0001F600";
  EXPECT_EQ(Utf8FromWide(split.c_str()), "");
  // A pair that ends exactly at the limit survives.
  std::wstring whole(32765, L'x');
  whole += L"\U0001F600";
  whole += L"tail";
  EXPECT_EQ(Utf8FromWide(whole.c_str()), std::string(32765, 'x') + "\xF0\x9F\x98\x80");
}

TEST(ScaleToDpiTest, ScalesAndTruncatesTowardZero) {
  struct Case {
    int value;
    int dpi;
    int expected;
  };
  // The origin and size of the window made at each DPI, and two more.
  std::vector<Case> cases = {{-10, 120, -12}, {1, 120, 1}};
  for (const orvell::DpiCase& d : orvell::kDpiCases) {
    const int dpi = static_cast<int>(d.dpi);
    cases.push_back({10, dpi, static_cast<int>(d.outer.left)});
    cases.push_back({1280, dpi, static_cast<int>(d.outer.right - d.outer.left)});
    cases.push_back({720, dpi, static_cast<int>(d.outer.bottom - d.outer.top)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " at " << c.dpi);
    EXPECT_EQ(Win32Window::ScaleToDpi(c.value, c.dpi / 96.0), c.expected);
  }
}

}  // namespace
