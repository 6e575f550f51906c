// The setup helper's rules that need no system, as tables: which listed
// paths name a file inside the install folder, and how versions are read and
// ordered.

#include "install_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

TEST(InstallRulesTest, OnlyRelativePathsInsideTheFolderNameAFile) {
  const struct {
    const wchar_t* path;
    bool inside;
  } cases[] = {
      {L"orvell.exe", true},
      {L"data\\flutter_assets\\README.txt", true},
      {L"data\\..dots\\file", true},
      {L"", false},
      {L"..", false},
      {L"..\\outside.txt", false},
      {L"data\\..\\..\\outside.txt", false},
      {L".\\orvell.exe", false},
      {L"data\\\\file", false},
      {L"\\Windows\\win.ini", false},
      {L"C:\\Windows\\win.ini", false},
      {L"C:win.ini", false},
      {L"data/file", false},
      {L"data\\", false},
      {L"   ", false},
      {L"data\\app.so ", false},
      {L"data\\app.so.", false},
      {L"data.\\app.so", false},
      {L"data \\app.so", false},
      {L"data\\.hidden", true},
      {L" data\\app.so", true},
      {L"\\\\server\\share\\file", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InsideFolder(c.path), c.inside) << Narrow(c.path);
  }
}

TEST(InstallRulesTest, ListLinesAreReadInOrderAndOnlyInsideTheFolder) {
  const std::string list =
      "\xEF\xBB\xBF"
      "orvell.exe\r\n"
      "   \r\n"
      "data\\app.so.\r\n"
      "data\\app.so\n"
      "..\\outside.txt\r\n"
      "\r\n"
      "data\\flutter_assets\\\xE5\x9B\xBE.png\r\n"
      "bad\xFF\r\n"
      "last";
  EXPECT_EQ(ParseList(list),
            (std::vector<std::wstring>{L"orvell.exe", L"data\\app.so",
                                       L"data\\flutter_assets\\\u56FE.png", L"last"}));
  EXPECT_TRUE(ParseList("").empty());
}

TEST(InstallRulesTest, VersionsAreOrderedByTheirNumbers) {
  const struct {
    const wchar_t* installed;
    const wchar_t* offered;
    bool older;
  } cases[] = {
      {L"0.1.0+1", L"0.1.0+1", false},
      {L"0.1.0+1", L"0.1.0+2", false},
      {L"0.1.0+2", L"0.1.0+1", true},
      {L"0.10.0+0", L"0.9.9+9", true},
      {L"0.9.0+0", L"0.10.0+0", false},
      {L"1.0.0+0", L"0.99.99+99", true},
      {L"65535.0.0+0", L"65534.9.9+9", true},
      {L"garbage", L"0.1.0+1", false},
      {L"0.1.0+1", L"0.1", false},
      {L"0.1.0+1x", L"0.0.1+1", false},
      {L"0.1.0+1", L"0.0.1+1 ", false},
      // The one grammar: a sign, a space, a leading zero or a part over
      // 65535 is no version here either.
      {L"0.1.0+1", L"0.0.+1+1", false},
      {L"0.1.0+1", L"0. 0.1+1", false},
      {L"0.1.0+1", L"0.0.01+1", false},
      {L"0.1.0+1", L"0.0.1+65536", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsOlderVersion(c.installed, c.offered), c.older)
        << Narrow(c.installed) << " then " << Narrow(c.offered);
  }
}

// What a failed swap's system error tells the user, as the helper's code:
// the setup program's message for each (errors as Windows numbers them).
TEST(InstallRulesTest, FailedSwapIsExplainedByItsCause) {
  const struct {
    unsigned long error;
    int code;
  } cases[] = {
      {32, 11},   // ERROR_SHARING_VIOLATION: a file in use
      {33, 11},   // ERROR_LOCK_VIOLATION: a file in use
      {183, 14},  // ERROR_ALREADY_EXISTS: something of the user's in the way
      {80, 14},   // ERROR_FILE_EXISTS
      {17, 15},   // ERROR_NOT_SAME_DEVICE: another volume
      {206, 16},  // ERROR_FILENAME_EXCED_RANGE: a path too long
      {5, 17},    // ERROR_ACCESS_DENIED: no right to write
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RolledBackResult(c.error), c.code) << "error " << c.error;
  }
}

}  // namespace
