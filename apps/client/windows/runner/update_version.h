#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A version of the program as the bundle and the update feed write it:
// "major.minor.patch+build", each part a decimal number that fits the 16 bits
// Windows keeps in a version block.
struct BundleVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t patch = 0;
  uint16_t build = 0;
};

// Null unless `text` is exactly the form above (no sign, no spaces, no
// leading zeros but a lone 0).
std::optional<BundleVersion> ParseBundleVersion(std::string_view text);

// "major.minor.patch+build".
std::string BundleVersionText(const BundleVersion& version);

// "major.minor.patch", as the tray menu names a version.
std::string ShortVersionText(const BundleVersion& version);

// Negative, zero or positive as `a` is older than, the same as or newer than
// `b`: part by part, the build last.
int CompareBundleVersions(const BundleVersion& a, const BundleVersion& b);

// The version block of the program file `path` (its fixed file version).
std::optional<BundleVersion> ProgramFileVersion(const std::wstring& path);
