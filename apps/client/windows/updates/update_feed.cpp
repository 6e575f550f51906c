/*
 * Parses the update feed's JSON into an UpdateFeed and converts its UTC times between text and
 * seconds since 1970. ParseUpdateFeed checks the members in turn and returns the first failure as
 * a message instead of throwing. A feed is returned only when version, url, size, sha256, both
 * notes and a publication earlier than the expiry are all valid. ParseFeedTime and FeedTimeText
 * are inverses for years 1970 to 9999, so a time written by one reads back through the other to
 * the same seconds.
 */
#include "update_feed.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

// Caps in bytes on each note and on the publisher; a longer value fails the feed rather than being
// cut.
constexpr size_t kMaxNoteBytes = 4096;
constexpr size_t kMaxPublisherBytes = 1024;

// The value of one hexadecimal digit in either case, or -1 for any other character, which
// ParseUpdateFeed treats as a bad SHA-256.
int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Null when the member is absent or not a string, so callers treat a wrong type like a missing
// member; the pointer lives only as long as `object`.
const std::string* StringMember(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                     : nullptr;
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March so the leap day ends a year; January and February belong to the
  // year before. Worked: 1970-01-01 becomes year 1969, era 4, year_of_era 369, day_of_year 306,
  // day_of_era 135080, and 4*146097+135080-719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Rounds negative years down to their era; 146097 is the number of days in 400 Gregorian years.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

std::optional<int64_t> ParseFeedTime(std::string_view text) {
  // 0123456789012345678 9
  // YYYY-MM-DDTHH:MM:SS Z
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  // Exactly the 20 characters of kForm, so fractions of a second, offsets other than Z and
  // lower-case separators are refused.
  if (text.size() != kForm.size()) {
    return std::nullopt;
  }
  for (size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) {
      return std::nullopt;
    }
  }
  auto number = [&](size_t at, size_t length) {
    int64_t value = 0;
    for (size_t i = at; i < at + length; ++i) {
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const int64_t year = number(0, 4);
  const int64_t month = number(5, 2);
  const int64_t day = number(8, 2);
  const int64_t hour = number(11, 2);
  const int64_t minute = number(14, 2);
  const int64_t second = number(17, 2);
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The digit mask still allows a month of 13 or February 30, so the calendar is checked here.
  // February 29 passes only in leap years, second 60 is refused, and years before 1970 are refused
  // so the result is never negative.
  if (year < 1970 || month < 1 || month > 12 || day < 1 ||
      day > kMonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  // Worked: 1970-01-02T01:00:00Z gives ((1*24+1)*60+0)*60+0 = 90000.
  return ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
}

std::string FeedTimeText(int64_t seconds) {
  // Splits the seconds into whole days and the seconds of that day; 90000 gives day 1 and 3600,
  // printed as 01:00:00.
  const int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  // Civil date from days (the inverse of DaysFromCivil).
  const int64_t z = days + 719468;
  // The days are shifted to the March-based epoch that DaysFromCivil subtracts, then split into
  // 400-year eras and the year, day and March-based month within one.
  const int64_t era = z / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const int64_t month = shifted_month + (shifted_month < 10 ? 3 : -9);
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[32];
  // The 32-character buffer holds the 20-character form for years up to 9999; snprintf cuts
  // anything longer instead of overflowing.
  std::snprintf(text, sizeof(text), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

std::variant<UpdateFeed, std::string> ParseUpdateFeed(std::string_view document) {
  // The size is checked before parsing, so an oversized document never reaches the JSON parser.
  if (document.size() > kMaxFeedBytes) {
    return std::string("The update feed is too large.");
  }
  // With exceptions off, malformed JSON yields a discarded value instead of throwing.
  const nlohmann::json root = nlohmann::json::parse(document, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    return std::string("The update feed is not a JSON object.");
  }
  UpdateFeed feed;

  const std::string* version = StringMember(root, "version");
  std::optional<BundleVersion> parsed = version ? ParseBundleVersion(*version) : std::nullopt;
  if (!parsed) {
    return std::string("The update feed has no valid version (major.minor.patch+build).");
  }
  feed.version = *parsed;

  const std::string* url = StringMember(root, "url");
  if (url == nullptr || url->empty()) {
    return std::string("The update feed names no setup program address.");
  }
  feed.url = *url;

  auto size = root.find("size");
  // Must be a JSON unsigned integer; a negative, fractional or zero size, or one above
  // kMaxSetupBytes, fails.
  if (size == root.end() || !size->is_number_unsigned() || size->get<uint64_t>() == 0 ||
      size->get<uint64_t>() > kMaxSetupBytes) {
    return std::string("The update feed has no valid size for the setup program.");
  }
  feed.size = size->get<uint64_t>();

  const std::string* sha256 = StringMember(root, "sha256");
  // Two hex digits per digest byte; the pair "a7" becomes 10*16+7 = 167.
  if (sha256 == nullptr || sha256->size() != 2 * feed.sha256.size()) {
    return std::string("The update feed has no valid SHA-256 for the setup program.");
  }
  for (size_t i = 0; i < feed.sha256.size(); ++i) {
    const int high = HexDigit((*sha256)[2 * i]);
    const int low = HexDigit((*sha256)[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::string("The update feed has no valid SHA-256 for the setup program.");
    }
    feed.sha256[i] = static_cast<uint8_t>(high * 16 + low);
  }

  auto notes = root.find("notes");
  const std::string* zh = nullptr;
  const std::string* en = nullptr;
  if (notes != root.end() && notes->is_object()) {
    zh = StringMember(*notes, "zh");
    en = StringMember(*notes, "en");
  }
  // Both languages must be strings, though either may be empty.
  if (zh == nullptr || en == nullptr || zh->size() > kMaxNoteBytes || en->size() > kMaxNoteBytes) {
    return std::string("The update feed has no notes in Chinese and English.");
  }
  feed.notes_zh = *zh;
  feed.notes_en = *en;

  const std::string* published = StringMember(root, "published");
  const std::string* expires = StringMember(root, "expires");
  std::optional<int64_t> published_at = published ? ParseFeedTime(*published) : std::nullopt;
  std::optional<int64_t> expires_at = expires ? ParseFeedTime(*expires) : std::nullopt;
  // An expiry equal to the publication is refused, as is an earlier one.
  if (!published_at || !expires_at || *expires_at <= *published_at) {
    return std::string(
        "The update feed has no valid publication and expiry times "
        "(YYYY-MM-DDTHH:MM:SSZ, the expiry after the publication).");
  }
  feed.published = *published_at;
  feed.expires = *expires_at;

  // The publisher is optional: when absent, feed.publisher keeps its default, but when present it
  // must be a non-empty string of at most kMaxPublisherBytes.
  auto publisher = root.find("publisher");
  if (publisher != root.end()) {
    if (!publisher->is_string() || publisher->get<std::string>().empty() ||
        publisher->get<std::string>().size() > kMaxPublisherBytes) {
      return std::string("The update feed names its publisher, but not as a certificate subject.");
    }
    feed.publisher = publisher->get<std::string>();
  }
  return feed;
}
