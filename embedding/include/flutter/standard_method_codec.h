#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/method_call.h"

namespace flutter {

// A decoded reply envelope, as the application side sees the host's answer.
struct MethodReply {
  enum class Kind { kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNotImplemented;
  EncodableValue result;                     // kSuccess
  std::string error_code;                    // kError
  std::optional<std::string> error_message;  // kError; absent when sent as null
  EncodableValue error_details;              // kError
};

// The standard method codec: calls are a name string and one argument value;
// replies are success or error envelopes, or no bytes for "not implemented".
class StandardMethodCodec {
 public:
  // The shared instance with the default serializer.
  static const StandardMethodCodec& GetInstance();

  StandardMethodCodec(const StandardMethodCodec&) = delete;
  StandardMethodCodec& operator=(const StandardMethodCodec&) = delete;

  // Null when the bytes are not exactly one well-formed method call.
  std::unique_ptr<MethodCall<EncodableValue>> DecodeMethodCall(const uint8_t* data,
                                                               size_t size) const;
  std::unique_ptr<std::vector<uint8_t>> EncodeMethodCall(
      const MethodCall<EncodableValue>& call) const;

  std::unique_ptr<std::vector<uint8_t>> EncodeSuccessEnvelope(const EncodableValue* result) const;
  // An empty message is sent as null.
  std::unique_ptr<std::vector<uint8_t>> EncodeErrorEnvelope(
      const std::string& error_code,
      const std::string& error_message,
      const EncodableValue* error_details) const;

  // Null when the bytes are no valid reply; an empty reply is "not implemented".
  std::unique_ptr<MethodReply> DecodeReply(const uint8_t* data, size_t size) const;

 private:
  StandardMethodCodec() = default;
};

}  // namespace flutter
