// Feeds arbitrary bytes to the decoders: as a method call, as a reply
// envelope and as a single value. A decoded call must encode into bytes that
// decode and encode again to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "flutter/standard_message_codec.h"
#include "flutter/standard_method_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const flutter::StandardMethodCodec& codec = flutter::StandardMethodCodec::GetInstance();
  if (auto call = codec.DecodeMethodCall(data, size)) {
    auto encoded = codec.EncodeMethodCall(*call);
    auto decoded = codec.DecodeMethodCall(encoded->data(), encoded->size());
    if (!decoded) {
      std::abort();
    }
    auto again = codec.EncodeMethodCall(*decoded);
    if (*again != *encoded) {
      std::abort();
    }
  }
  codec.DecodeReply(data, size);
  flutter::StandardMessageCodec::GetInstance().DecodeMessage(data, size);
  return 0;
}
