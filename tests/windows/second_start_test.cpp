// The hand-over of a second start, byte for byte, as tables: what a start
// hands over, and what the host refuses before it uses anything.

#include "second_start.h"
#include "console_and_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A size as the contract lays it out: four bytes, little-endian.
Bytes Size(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(SecondStartTest, IsLaidOutAsTheContractSays) {
  const SecondStart start{{"--", "orvell://list/1?q=a b"}, "C:\\Users\\\xE6\xB8\x85"};
  const Bytes expected = Concat({Size(2), Size(12), Text("C:\\Users\\\xE6\xB8\x85"), Size(2),
                                 Text("--"), Size(21), Text("orvell://list/1?q=a b")});
  EXPECT_EQ(EncodeSecondStart(start), expected);
  EXPECT_EQ(DecodeSecondStart(expected.data(), expected.size()), start);
  // No arguments and an empty folder are a start too.
  const Bytes bare = Concat({Size(0), Size(0)});
  EXPECT_EQ(EncodeSecondStart({}), bare);
  EXPECT_EQ(DecodeSecondStart(bare.data(), bare.size()), SecondStart{});
}

TEST(SecondStartTest, MalformedHandOversAreRefused) {
  const std::string longest(3 * 32767, 'x');
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"nothing", {}},
      {"a short header", Concat({Size(0), {0, 0}})},
      {"a folder longer than the data", Concat({Size(0), Size(5), Text("C:\\")})},
      {"fewer arguments than counted", Concat({Size(2), Size(0), Size(1), Text("a")})},
      {"an argument longer than the data", Concat({Size(1), Size(0), Size(9), Text("ab")})},
      {"bytes left over", Concat({Size(0), Size(0), {0}})},
      {"a folder that is not UTF-8", Concat({Size(0), Size(2), {0xC3, 0x28}})},
      {"an argument that is not UTF-8", Concat({Size(1), Size(0), Size(3), {0xED, 0xA0, 0x80}})},
      {"a zero byte in an argument", Concat({Size(1), Size(0), Size(3), {'a', 0, 'b'}})},
      {"more arguments than a command line holds", Concat({Size(32768), Size(0)})},
      {"a folder longer than a path", Concat({Size(0), Size(3 * 32767 + 1), Text(longest), {'x'}})},
      {"arguments longer than a command line",
       Concat({Size(2), Size(0), Size(3 * 32767), Text(longest), Size(1), Text("y")})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DecodeSecondStart(c.bytes.data(), c.bytes.size())) << c.what;
  }
  // At the bounds themselves: taken.
  const Bytes widest =
      Concat({Size(1), Size(3 * 32767), Text(longest), Size(3 * 32767), Text(longest)});
  EXPECT_TRUE(DecodeSecondStart(widest.data(), widest.size()));
}

TEST(SecondStartTest, BackgroundSwitchCountsOnlyBeforeTheEndOfSwitches) {
  const struct {
    std::vector<std::string> arguments;
    bool background;
  } cases[] = {
      {{}, false},
      {{"--background"}, true},
      {{"x", "--background", "--"}, true},
      {{"--", "--background"}, false},
      {{"--", "orvell://--background"}, false},
      {{"--Background"}, false},
      {{"---background"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasBackgroundSwitch(c.arguments), c.background)
        << testing::PrintToString(c.arguments);
  }
}

// Command lines as the shell, the Run value and a user's console make them.
// After "--", a quoted rest is the link as the shell put it in; everything
// else is split by Windows' rules.
TEST(SecondStartTest, CommandLineKeepsALinkAsTheShellPassedIt) {
  const struct {
    const wchar_t* line;
    std::vector<std::string> arguments;
  } cases[] = {
      {LR"("C:\Program Files\Orvell\orvell.exe" -- "orvell://open?path=C:\dir\")",
       {"--", R"(orvell://open?path=C:\dir\)"}},
      {LR"(orvell.exe -- "orvell://list/7?q="a b" --background")",
       {"--", R"(orvell://list/7?q="a b" --background)"}},
      {L"orvell.exe -- \"orvell://open?name=\u6E05\u5355%20x&b=\\\\srv\\\"  ",
       {"--", "orvell://open?name=\xE6\xB8\x85\xE5\x8D\x95%20x&b=\\\\srv\\"}},
      {LR"("C:\Orvell\orvell.exe" --background)", {"--background"}},
      {LR"(orvell.exe --background -- "C:\dir\")", {"--background", "--", R"(C:\dir\)"}},
      // Not the shell's form: Windows' rules.
      {LR"(orvell.exe -- a "b c")", {"--", "a", "b c"}},
      {LR"(orvell.exe -- -- "C:\dir\")", {"--", "--", R"(C:\dir")"}},
      {LR"(orvell.exe "x y" -- "C:\dir\")", {"x y", "--", R"(C:\dir")"}},
      {LR"(orvell.exe "C:\dir\")", {R"(C:\dir")"}},
      {L"orvell.exe --", {"--"}},
      {L"orvell.exe", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArgumentsOfCommandLine(c.line), c.arguments) << testing::PrintToString(c.line);
  }
}

}  // namespace
