/*
 * Implements the standard codec. A serializer writes each value as one type byte followed by its
 * payload and reads it back. A message codec holds exactly one value, and a method codec frames a
 * call as a name string plus one argument value and a reply as an envelope byte 0 or 1 followed by
 * values. On bad input a reader marks the ByteReader failed instead of throwing, and the callers
 * turn a failed or not fully consumed stream into null. Lengths use a one-, three- or five-byte
 * size prefix, and typed lists and doubles are aligned to their element size.
 */
#include <cstring>
#include <limits>

#include "flutter/standard_message_codec.h"
#include "flutter/standard_method_codec.h"

namespace flutter {

namespace {

// Type bytes of the standard message codec.
enum : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,  // never produced by the application side; read as malformed
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

template <typename Element>
std::vector<Element> ReadTypedList(ByteReader* stream, size_t count) {
  // Alignment comes before the check, so padding bytes are not counted as list data.
  stream->Align(sizeof(Element));
  // The count comes from the message: check it against what is left before
  // allocating anything.
  if (stream->failed() || count > stream->remaining() / sizeof(Element)) {
    // Example: 3 int32 elements with 10 bytes left gives 10 / 4 = 2 whole elements, so the read
    // fails; dividing what is left, instead of multiplying the count, cannot overflow.
    stream->Fail();
    return {};
  }
  std::vector<Element> list(count);
  // The check above bounds count * sizeof(Element) by the bytes left.
  stream->ReadBytes(list.data(), count * sizeof(Element));
  return list;
}

template <typename Element>
void WriteTypedList(const std::vector<Element>& list, ByteWriter* stream) {
  // Aligns exactly as ReadTypedList does, so both sides skip the same padding; the caller writes
  // the size prefix before this call.
  stream->Align(sizeof(Element));
  stream->WriteBytes(list.data(), list.size() * sizeof(Element));
}

}  // namespace

// static
const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  static const StandardCodecSerializer instance;
  return instance;
}

EncodableValue StandardCodecSerializer::ReadValue(ByteReader* stream) const {
  // A top-level value starts at depth zero; each list element and each map key and value goes one
  // level deeper.
  return ReadValueAt(stream, 0);
}

EncodableValue StandardCodecSerializer::ReadValueAt(ByteReader* stream, int depth) const {
  // Example: a message of 130 nested one-element lists reaches depth 129 at its innermost list,
  // and the read fails there instead of recursing further.
  if (depth > kMaxDepth) {
    stream->Fail();
    return EncodableValue();
  }
  uint8_t type = stream->ReadByte();
  // Null is returned here with the stream failed, so callers must check failed() rather than the
  // value.
  if (stream->failed()) {
    return EncodableValue();
  }
  switch (type) {
    case kNull:
      return EncodableValue();
    case kTrue:
      return EncodableValue(true);
    case kFalse:
      return EncodableValue(false);
    case kInt32: {
      int32_t value = 0;
      stream->ReadBytes(&value, sizeof(value));
      return EncodableValue(value);
    }
    case kInt64: {
      int64_t value = 0;
      stream->ReadBytes(&value, sizeof(value));
      return EncodableValue(value);
    }
    case kFloat64: {
      // A double is aligned to 8 bytes after its type byte, and WriteValue pads the same way.
      stream->Align(8);
      double value = 0;
      stream->ReadBytes(&value, sizeof(value));
      return EncodableValue(value);
    }
    case kString: {
      size_t size = ReadSize(stream);
      // The size is checked against what is left before the string is allocated, so a large
      // claimed size cannot force a large allocation.
      if (stream->failed() || size > stream->remaining()) {
        stream->Fail();
        return EncodableValue();
      }
      std::string value(size, '\0');
      stream->ReadBytes(value.data(), size);
      return EncodableValue(std::move(value));
    }
    case kUInt8List:
      // ReadSize runs before ReadTypedList's body, since the size prefix comes before any
      // alignment padding.
      return EncodableValue(ReadTypedList<uint8_t>(stream, ReadSize(stream)));
    case kInt32List:
      return EncodableValue(ReadTypedList<int32_t>(stream, ReadSize(stream)));
    case kInt64List:
      return EncodableValue(ReadTypedList<int64_t>(stream, ReadSize(stream)));
    case kFloat64List:
      return EncodableValue(ReadTypedList<double>(stream, ReadSize(stream)));
    case kFloat32List:
      return EncodableValue(ReadTypedList<float>(stream, ReadSize(stream)));
    case kList: {
      size_t count = ReadSize(stream);
      EncodableList list;
      // Every element takes at least one byte.
      if (stream->failed() || count > stream->remaining()) {
        stream->Fail();
        return EncodableValue();
      }
      // The reservation is bounded by the bytes left, as checked above.
      list.reserve(count);
      // The loop stops at the first failure, so a truncated list is not read any further.
      for (size_t i = 0; i < count && !stream->failed(); ++i) {
        list.push_back(ReadValueAt(stream, depth + 1));
      }
      return EncodableValue(std::move(list));
    }
    case kMap: {
      size_t count = ReadSize(stream);
      // Each entry needs at least one byte for its key and one for its value; example: 7 bytes
      // left allow at most 3 entries.
      if (stream->failed() || count > stream->remaining() / 2) {
        stream->Fail();
        return EncodableValue();
      }
      EncodableMap map;
      for (size_t i = 0; i < count && !stream->failed(); ++i) {
        EncodableValue key = ReadValueAt(stream, depth + 1);
        EncodableValue value = ReadValueAt(stream, depth + 1);
        // A repeated key overwrites the earlier entry, so the later value wins.
        map[std::move(key)] = std::move(value);
      }
      return EncodableValue(std::move(map));
    }
    // kLargeInt and any unknown type byte fail the stream.
    case kLargeInt:
    default:
      stream->Fail();
      return EncodableValue();
  }
}

// static
size_t StandardCodecSerializer::ReadSize(ByteReader* stream) {
  uint8_t byte = stream->ReadByte();
  // Example: 300 is stored as the byte 254 followed by a 16-bit 300, and 70000 as the byte 255
  // followed by a 32-bit 70000.
  if (byte < 254) {
    return byte;
  }
  if (byte == 254) {
    uint16_t value = 0;
    stream->ReadBytes(&value, sizeof(value));
    return value;
  }
  uint32_t value = 0;
  stream->ReadBytes(&value, sizeof(value));
  return value;
}

// static
void StandardCodecSerializer::WriteSize(size_t size, ByteWriter* stream) {
  // Picks the shortest form that ReadSize reads back: 253 fits in one byte, but 254 needs the
  // three-byte form because 254 and 255 are markers.
  if (size < 254) {
    stream->WriteByte(static_cast<uint8_t>(size));
  } else if (size <= 0xFFFF) {
    stream->WriteByte(254);
    uint16_t value = static_cast<uint16_t>(size);
    stream->WriteBytes(&value, sizeof(value));
  } else {
    stream->WriteByte(255);
    uint32_t value = static_cast<uint32_t>(size);
    stream->WriteBytes(&value, sizeof(value));
  }
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value, ByteWriter* stream) const {
  if (std::holds_alternative<std::monostate>(value)) {
    stream->WriteByte(kNull);
  } else if (const auto* b = std::get_if<bool>(&value)) {
    stream->WriteByte(*b ? kTrue : kFalse);
  } else if (const auto* i32 = std::get_if<int32_t>(&value)) {
    stream->WriteByte(kInt32);
    stream->WriteBytes(i32, sizeof(*i32));
  } else if (const auto* i64 = std::get_if<int64_t>(&value)) {
    stream->WriteByte(kInt64);
    stream->WriteBytes(i64, sizeof(*i64));
  } else if (const auto* f64 = std::get_if<double>(&value)) {
    stream->WriteByte(kFloat64);
    stream->Align(8);
    stream->WriteBytes(f64, sizeof(*f64));
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    stream->WriteByte(kString);
    WriteSize(s->size(), stream);
    stream->WriteBytes(s->data(), s->size());
  } else if (const auto* u8 = std::get_if<std::vector<uint8_t>>(&value)) {
    // Bytes need no alignment, so they are written directly instead of through WriteTypedList.
    stream->WriteByte(kUInt8List);
    WriteSize(u8->size(), stream);
    stream->WriteBytes(u8->data(), u8->size());
  } else if (const auto* l32 = std::get_if<std::vector<int32_t>>(&value)) {
    stream->WriteByte(kInt32List);
    WriteSize(l32->size(), stream);
    WriteTypedList(*l32, stream);
  } else if (const auto* l64 = std::get_if<std::vector<int64_t>>(&value)) {
    stream->WriteByte(kInt64List);
    WriteSize(l64->size(), stream);
    WriteTypedList(*l64, stream);
  } else if (const auto* lf64 = std::get_if<std::vector<double>>(&value)) {
    stream->WriteByte(kFloat64List);
    WriteSize(lf64->size(), stream);
    WriteTypedList(*lf64, stream);
  } else if (const auto* lf32 = std::get_if<std::vector<float>>(&value)) {
    stream->WriteByte(kFloat32List);
    WriteSize(lf32->size(), stream);
    WriteTypedList(*lf32, stream);
  } else if (const auto* list = std::get_if<EncodableList>(&value)) {
    stream->WriteByte(kList);
    WriteSize(list->size(), stream);
    // Elements and map entries are written recursively in iteration order, with each map key
    // directly before its value.
    for (const EncodableValue& element : *list) {
      WriteValue(element, stream);
    }
  } else if (const auto* map = std::get_if<EncodableMap>(&value)) {
    stream->WriteByte(kMap);
    WriteSize(map->size(), stream);
    for (const auto& [key, entry] : *map) {
      WriteValue(key, stream);
      WriteValue(entry, stream);
    }
  }
}

// static
const StandardMessageCodec& StandardMessageCodec::GetInstance() {
  static const StandardMessageCodec instance;
  return instance;
}

std::unique_ptr<EncodableValue> StandardMessageCodec::DecodeMessage(const uint8_t* data,
                                                                    size_t size) const {
  ByteReader stream(data, size);
  EncodableValue value = StandardCodecSerializer::GetInstance().ReadValue(&stream);
  // Bytes left over after the one value make the message malformed.
  if (stream.failed() || stream.remaining() != 0) {
    return nullptr;
  }
  return std::make_unique<EncodableValue>(std::move(value));
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::EncodeMessage(
    const EncodableValue& value) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteWriter stream(bytes.get());
  StandardCodecSerializer::GetInstance().WriteValue(value, &stream);
  return bytes;
}

// static
const StandardMethodCodec& StandardMethodCodec::GetInstance() {
  static const StandardMethodCodec instance;
  return instance;
}

std::unique_ptr<MethodCall<EncodableValue>> StandardMethodCodec::DecodeMethodCall(
    const uint8_t* data,
    size_t size) const {
  const StandardCodecSerializer& serializer = StandardCodecSerializer::GetInstance();
  ByteReader stream(data, size);
  EncodableValue name = serializer.ReadValue(&stream);
  const std::string* method_name = std::get_if<std::string>(&name);
  // The first value must be a string name; anything else, or a failed read, gives null.
  if (stream.failed() || method_name == nullptr) {
    return nullptr;
  }
  // A decoded call always carries an argument value, which is null when the message carried null.
  auto arguments = std::make_unique<EncodableValue>(serializer.ReadValue(&stream));
  if (stream.failed() || stream.remaining() != 0) {
    return nullptr;
  }
  return std::make_unique<MethodCall<EncodableValue>>(*method_name, std::move(arguments));
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCall(
    const MethodCall<EncodableValue>& call) const {
  const StandardCodecSerializer& serializer = StandardCodecSerializer::GetInstance();
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteWriter stream(bytes.get());
  serializer.WriteValue(EncodableValue(call.method_name()), &stream);
  // Absent arguments are written as null, so encoding and then decoding gives a null argument
  // value rather than none.
  serializer.WriteValue(call.arguments() ? *call.arguments() : EncodableValue(), &stream);
  return bytes;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeSuccessEnvelope(
    const EncodableValue* result) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteWriter stream(bytes.get());
  // Envelope byte 0 marks success; the result follows as one value, null when absent.
  stream.WriteByte(0);
  StandardCodecSerializer::GetInstance().WriteValue(result ? *result : EncodableValue(), &stream);
  return bytes;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelope(
    const std::string& error_code,
    const std::string& error_message,
    const EncodableValue* error_details) const {
  const StandardCodecSerializer& serializer = StandardCodecSerializer::GetInstance();
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteWriter stream(bytes.get());
  // Envelope byte 1 marks an error; the code, message and details follow as one value each.
  stream.WriteByte(1);
  serializer.WriteValue(EncodableValue(error_code), &stream);
  // An empty message is written as null, which DecodeReply reads back as an absent error_message.
  serializer.WriteValue(error_message.empty() ? EncodableValue() : EncodableValue(error_message),
                        &stream);
  serializer.WriteValue(error_details ? *error_details : EncodableValue(), &stream);
  return bytes;
}

std::unique_ptr<MethodReply> StandardMethodCodec::DecodeReply(const uint8_t* data,
                                                              size_t size) const {
  auto reply = std::make_unique<MethodReply>();
  // An empty reply means nothing on the other side answered, and it is reported as not implemented
  // rather than as null.
  if (size == 0) {
    reply->kind = MethodReply::Kind::kNotImplemented;
    return reply;
  }
  const StandardCodecSerializer& serializer = StandardCodecSerializer::GetInstance();
  ByteReader stream(data, size);
  // The size is at least one here, so the envelope byte is always present.
  uint8_t envelope = stream.ReadByte();
  if (envelope == 0) {
    reply->kind = MethodReply::Kind::kSuccess;
    reply->result = serializer.ReadValue(&stream);
  } else if (envelope == 1) {
    reply->kind = MethodReply::Kind::kError;
    EncodableValue code = serializer.ReadValue(&stream);
    EncodableValue message = serializer.ReadValue(&stream);
    reply->error_details = serializer.ReadValue(&stream);
    const std::string* code_text = std::get_if<std::string>(&code);
    const std::string* message_text = std::get_if<std::string>(&message);
    // The code must be a string and the message a string or null, while the details may be any
    // value.
    if (code_text == nullptr || (message_text == nullptr && !message.IsNull())) {
      return nullptr;
    }
    reply->error_code = *code_text;
    if (message_text != nullptr) {
      reply->error_message = *message_text;
    }
  } else {
    return nullptr;
  }
  // Checked after every field is decoded, so a short read anywhere or extra bytes at the end both
  // give null.
  if (stream.failed() || stream.remaining() != 0) {
    return nullptr;
  }
  return reply;
}

}  // namespace flutter
