#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "update_signature.h"
#include "version.h"

// The update feed: one small JSON document per channel, signed (the
// signature beside it is checked before the document is read):
//   {
//     "version": "0.2.0+7",
//     "url": "https://.../OrvellSetup-0.2.0+7-x64.exe",
//     "size": 4194304,
//     "sha256": "<64 hex digits>",
//     "notes": {"zh": "<Simplified Chinese>", "en": "<English>"},
//     "published": "2026-12-17T09:30:00Z",
//     "expires": "2027-01-16T09:30:00Z"
//   }
// The two times (UTC, to the second) date the feed: a copy refuses a feed
// past its expiry, and one published before the newest that it accepted,
// so that a server that keeps serving an old signed feed can neither freeze
// a copy on an old version nor take it back to one. Other members are
// ignored, so that a later feed can add some. A feed may also name the
// publisher, "publisher": "CN=..., O=..." (the subject of the certificate
// that signs the setup program): a renewal whose subject changes is
// announced that way, by the feed that Orvell's key signs.
struct UpdateFeed {
  BundleVersion version;
  std::string url;
  uint64_t size = 0;
  Sha256Digest sha256{};
  std::string notes_zh;
  std::string notes_en;
  // Seconds since 1970-01-01 00:00:00 UTC.
  int64_t published = 0;
  int64_t expires = 0;
  // The subject of the certificate that signs the setup program, as Windows
  // writes a name ("CN=..., O=..."); empty when the feed names none (the
  // running program's signer is the rule then).
  std::string publisher;
};

// The largest feed document and signature that are fetched, and the largest
// setup program that a feed may name.
constexpr uint64_t kMaxFeedBytes = 64 * 1024;
constexpr uint64_t kMaxSignatureBytes = 1024;
constexpr uint64_t kMaxSetupBytes = 1024ull * 1024 * 1024;

// A feed time, "YYYY-MM-DDTHH:MM:SSZ", as seconds since 1970 (UTC); null
// for anything else.
std::optional<int64_t> ParseFeedTime(std::string_view text);
// The time as a feed writes it.
std::string FeedTimeText(int64_t seconds);

// The feed in `document`, or a short English sentence that says what is
// wrong with it.
std::variant<UpdateFeed, std::string> ParseUpdateFeed(std::string_view document);
