#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flutter/encodable_value.h"

namespace orvell {

// A method call on the window channel, encoded as the application sends it.
std::vector<uint8_t> WindowCall(const std::string& method, const flutter::EncodableValue& value);

// The reply bytes of a success without a value.
extern const std::vector<uint8_t> kSuccess;

// The reply bytes of an error with `code` and `message` and no details.
std::vector<uint8_t> ErrorReply(const std::string& code, const std::string& message);

}  // namespace orvell
