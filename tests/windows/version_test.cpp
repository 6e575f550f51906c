// Orvell's one version grammar: what is a version, and how versions order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "version.h"

namespace {

// Each rejected text misses the form major.minor.patch+build in one way: no build or an empty one,
// a missing or extra part, a leading zero, a part above 65535, a sign, a space at either end,
// trailing characters, or nothing at all.
TEST(VersionTest, OnlyTheBundlesFormIsAVersion) {
  struct Case {
    const char* text;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{
           {"0.1.0+1", true},
           {"65535.0.0+65535", true},
           {"10.20.30+40", true},
           {"0.1.0", false},
           {"0.1.0+", false},
           {"0.1+1", false},
           {"0.1.0.1", false},
           {"01.1.0+1", false},
           {"65536.0.0+1", false},
           {"-1.0.0+1", false},
           {" 0.1.0+1", false},
           {"0.1.0+1 ", false},
           {"0.1.0+1x", false},
           {"", false},
       }) {
    EXPECT_EQ(ParseBundleVersion(c.text).has_value(), c.valid) << c.text;
  }
  // Parsing and then printing gives back the same text, and the short form is the same text
  // without the '+' and the build.
  EXPECT_EQ(BundleVersionText(*ParseBundleVersion("10.20.30+40")), "10.20.30+40");
  EXPECT_EQ(ShortVersionText(*ParseBundleVersion("10.20.30+40")), "10.20.30");
}

TEST(VersionTest, VersionsCompareByPartWithTheBuildLast) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  for (const Case& c : std::vector<Case>{
           {"0.1.0+1", "0.1.0+1", 0},
           {"0.1.0+2", "0.1.0+1", 1},
           {"0.1.1+0", "0.1.0+9", 1},
           {"0.2.0+0", "0.1.9+9", 1},
           {"1.0.0+0", "0.9.9+9", 1},
           {"0.10.0+1", "0.9.0+1", 1},  // numbers, not text
           {"0.0.9+1", "0.1.0+1", -1},
       }) {
    const int order = CompareBundleVersions(*ParseBundleVersion(c.a), *ParseBundleVersion(c.b));
    // Only the sign is checked, so the comparison may return any magnitude. The "0.10.0" row shows
    // parts compare as numbers, since as text "0.10" would sort below "0.9".
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " against " << c.b;
  }
}

TEST(VersionTest, WideTextReadsAlike) {
  EXPECT_TRUE(ParseBundleVersion(L"0.1.0+1"));
  // The wide overload rejects the same leading-zero and extra-sign forms that the narrow one does.
  EXPECT_FALSE(ParseBundleVersion(L"0.1.0+01"));
  EXPECT_FALSE(ParseBundleVersion(L"+0.1.0+1"));
}

}  // namespace
