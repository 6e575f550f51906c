#include "window_channel.h"

#include <flutter/standard_method_codec.h>

#include <memory>

namespace orvell {

const std::vector<uint8_t> kSuccess = {0x00, 0x00};

std::vector<uint8_t> WindowCall(const std::string& method, const flutter::EncodableValue& value) {
  flutter::MethodCall<flutter::EncodableValue> call(
      method, std::make_unique<flutter::EncodableValue>(value));
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

// Written out byte by byte, as the wire format spells an error envelope:
// 1, the code and the message as strings (7, size, UTF-8), null details.
std::vector<uint8_t> ErrorReply(const std::string& code, const std::string& message) {
  std::vector<uint8_t> reply = {0x01};
  for (const std::string* text : {&code, &message}) {
    reply.push_back(0x07);
    reply.push_back(static_cast<uint8_t>(text->size()));
    reply.insert(reply.end(), text->begin(), text->end());
  }
  reply.push_back(0x00);
  return reply;
}

}  // namespace orvell
