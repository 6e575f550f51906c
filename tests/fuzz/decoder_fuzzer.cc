// Feeds arbitrary bytes to the decoders: as a method call, as a reply
// envelope and as a single value. A decoded call must encode again into bytes
// that decode to the same method.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "flutter/standard_message_codec.h"
#include "flutter/standard_method_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const flutter::StandardMethodCodec& codec = flutter::StandardMethodCodec::GetInstance();
  if (auto call = codec.DecodeMethodCall(data, size)) {
    auto again = codec.EncodeMethodCall(*call);
    auto decoded = codec.DecodeMethodCall(again->data(), again->size());
    if (!decoded || decoded->method_name() != call->method_name()) {
      std::abort();
    }
  }
  codec.DecodeReply(data, size);
  flutter::StandardMessageCodec::GetInstance().DecodeMessage(data, size);
  return 0;
}
