#include "update_feed.h"

#include <nlohmann/json.hpp>

namespace {

constexpr size_t kMaxNoteBytes = 4096;

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

const std::string* StringMember(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                     : nullptr;
}

}  // namespace

std::variant<UpdateFeed, std::string> ParseUpdateFeed(std::string_view document) {
  if (document.size() > kMaxFeedBytes) {
    return std::string("The update feed is too large.");
  }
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
  if (size == root.end() || !size->is_number_unsigned() || size->get<uint64_t>() == 0 ||
      size->get<uint64_t>() > kMaxSetupBytes) {
    return std::string("The update feed has no valid size for the setup program.");
  }
  feed.size = size->get<uint64_t>();

  const std::string* sha256 = StringMember(root, "sha256");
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
  if (zh == nullptr || en == nullptr || zh->size() > kMaxNoteBytes || en->size() > kMaxNoteBytes) {
    return std::string("The update feed has no notes in Chinese and English.");
  }
  feed.notes_zh = *zh;
  feed.notes_en = *en;
  return feed;
}
