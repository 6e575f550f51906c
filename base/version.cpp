/*
 * Parses, prints and orders four-part versions. Parsing is one template shared by narrow and wide
 * text, and comparison goes part by part.
 */
#include "version.h"

#include <array>

namespace {

template <typename Char>
std::optional<BundleVersion> Parse(std::basic_string_view<Char> text) {
  std::array<uint16_t, 4> parts{};
  const Char separators[] = {Char('.'), Char('.'), Char('+')};
  size_t at = 0;
  for (size_t part = 0; part < parts.size(); ++part) {
    const size_t start = at;
    uint32_t value = 0;
    // The check after each digit keeps the value at or below 655359, so uint32_t never overflows,
    // and 65536 is rejected.
    while (at < text.size() && text[at] >= Char('0') && text[at] <= Char('9')) {
      value = value * 10 + static_cast<uint32_t>(text[at] - Char('0'));
      if (value > 0xFFFF) {
        return std::nullopt;
      }
      ++at;
    }
    const size_t digits = at - start;
    // A part needs at least one digit, and only a lone 0 may start with 0: "0" passes and "01"
    // fails.
    if (digits == 0 || (digits > 1 && text[start] == Char('0'))) {
      return std::nullopt;
    }
    parts[part] = static_cast<uint16_t>(value);
    if (part < 3) {
      // Parts 0 to 2 must each be followed by their separator, so "1.2.3+45" gives 1, 2, 3 and 45.
      if (at >= text.size() || text[at] != separators[part]) {
        return std::nullopt;
      }
      ++at;
    }
  }
  // Anything after the build, such as a trailing space, rejects the whole text.
  if (at != text.size()) {
    return std::nullopt;
  }
  return BundleVersion{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace

std::optional<BundleVersion> ParseBundleVersion(std::string_view text) {
  return Parse(text);
}

std::optional<BundleVersion> ParseBundleVersion(std::wstring_view text) {
  return Parse(text);
}

std::string BundleVersionText(const BundleVersion& version) {
  return ShortVersionText(version) + "+" + std::to_string(version.build);
}

std::string ShortVersionText(const BundleVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
}

int CompareBundleVersions(const BundleVersion& a, const BundleVersion& b) {
  const std::array<int, 4> left{a.major, a.minor, a.patch, a.build};
  const std::array<int, 4> right{b.major, b.minor, b.patch, b.build};
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i]) {
      // For 1.2.3+9 against 1.2.4+0, the patch decides and the answer is -1.
      return left[i] < right[i] ? -1 : 1;
    }
  }
  return 0;
}
