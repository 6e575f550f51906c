#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "flutter/byte_streams.h"
#include "flutter/encodable_value.h"

namespace flutter {

// Reads and writes single values in the standard message codec's format.
class StandardCodecSerializer {
 public:
  // The shared serializer without custom types.
  static const StandardCodecSerializer& GetInstance();

  // Reads one value; on malformed input the stream is marked failed.
  EncodableValue ReadValue(ByteReader* stream) const;
  void WriteValue(const EncodableValue& value, ByteWriter* stream) const;

  // Nesting deeper than this is treated as malformed so that a hostile
  // message cannot exhaust the stack.
  static constexpr int kMaxDepth = 128;

 private:
  EncodableValue ReadValueAt(ByteReader* stream, int depth) const;
  static size_t ReadSize(ByteReader* stream);
  static void WriteSize(size_t size, ByteWriter* stream);
};

// Encodes and decodes whole messages that hold exactly one value.
class StandardMessageCodec {
 public:
  static const StandardMessageCodec& GetInstance();

  // Null when the bytes are not exactly one well-formed value.
  std::unique_ptr<EncodableValue> DecodeMessage(const uint8_t* data, size_t size) const;
  std::unique_ptr<std::vector<uint8_t>> EncodeMessage(const EncodableValue& value) const;
};

}  // namespace flutter
