#pragma once

#include <cstdint>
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
//     "notes": {"zh": "<Simplified Chinese>", "en": "<English>"}
//   }
// Other members are ignored, so that a later feed can add some.
struct UpdateFeed {
  BundleVersion version;
  std::string url;
  uint64_t size = 0;
  Sha256Digest sha256{};
  std::string notes_zh;
  std::string notes_en;
};

// The largest feed document and signature that are fetched, and the largest
// setup program that a feed may name.
constexpr uint64_t kMaxFeedBytes = 64 * 1024;
constexpr uint64_t kMaxSignatureBytes = 1024;
constexpr uint64_t kMaxSetupBytes = 1024ull * 1024 * 1024;

// The feed in `document`, or a short English sentence that says what is
// wrong with it.
std::variant<UpdateFeed, std::string> ParseUpdateFeed(std::string_view document);
