#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The one grammar of Orvell's versions, for the host, its updates, the setup
// program's rules and the packaging: "major.minor.patch+build", each part a
// decimal number without sign, space or leading zero (a lone 0 is one) that
// fits the 16 bits Windows keeps in a version block. Plain C++: the
// packaging checks a version with the same code on the build machine.
struct BundleVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t patch = 0;
  uint16_t build = 0;
};

// Null unless `text` is exactly the form above.
std::optional<BundleVersion> ParseBundleVersion(std::string_view text);
std::optional<BundleVersion> ParseBundleVersion(std::wstring_view text);

// "major.minor.patch+build".
std::string BundleVersionText(const BundleVersion& version);

// "major.minor.patch", as the tray menu names a version.
std::string ShortVersionText(const BundleVersion& version);

// Negative, zero or positive as `a` is older than, the same as or newer than
// `b`: part by part, the build last.
int CompareBundleVersions(const BundleVersion& a, const BundleVersion& b);
