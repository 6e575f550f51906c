// The standard codec against the channel's documented bytes, round trips of
// every value type, and malformed input.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "flutter/standard_message_codec.h"
#include "flutter/standard_method_codec.h"

namespace flutter {
namespace {

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return bytes;
}

const StandardMethodCodec& Codec() {
  return StandardMethodCodec::GetInstance();
}

std::vector<uint8_t> EncodeCall(const std::string& name, const EncodableValue& arguments) {
  MethodCall<EncodableValue> call(name, std::make_unique<EncodableValue>(arguments));
  return *Codec().EncodeMethodCall(call);
}

const char kSetCloseToTray[] = "07 0e 73 65 74 43 6c 6f 73 65 54 6f 54 72 61 79";

struct CallVector {
  const char* what;
  std::string name;
  EncodableValue arguments;
  std::string hex;
};

TEST(StandardMethodCodecTest, MethodCallsMatchTheDocumentedBytesBothWays) {
  const CallVector vectors[] = {
      {"true", "setCloseToTray", EncodableValue(true), std::string(kSetCloseToTray) + " 01"},
      {"false", "setCloseToTray", EncodableValue(false), std::string(kSetCloseToTray) + " 02"},
      {"no argument", "setCloseToTray", EncodableValue(), std::string(kSetCloseToTray) + " 00"},
      {"int32 1", "setCloseToTray", EncodableValue(int32_t{1}),
       std::string(kSetCloseToTray) + " 03 01 00 00 00"},
      {"string", "setCloseToTray", EncodableValue("true"),
       std::string(kSetCloseToTray) + " 07 04 74 72 75 65"},
      {"map", "setCloseToTray", EncodableValue(EncodableMap{{EncodableValue("value"), true}}),
       std::string(kSetCloseToTray) + " 0d 01 07 05 76 61 6c 75 65 01"},
      {"remember true", "setRememberWindowGeometry", EncodableValue(true),
       "07 19 73 65 74 52 65 6d 65 6d 62 65 72 57 69 6e 64 6f 77 47 65 6f 6d 65 74 72 79 01"},
  };
  for (const CallVector& vector : vectors) {
    SCOPED_TRACE(vector.what);
    std::vector<uint8_t> bytes = Hex(vector.hex);
    EXPECT_EQ(EncodeCall(vector.name, vector.arguments), bytes);
    auto call = Codec().DecodeMethodCall(bytes.data(), bytes.size());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->method_name(), vector.name);
    ASSERT_NE(call->arguments(), nullptr);
    EXPECT_EQ(*call->arguments(), vector.arguments);
  }
}

TEST(StandardMethodCodecTest, RepliesMatchTheDocumentedBytes) {
  EXPECT_EQ(*Codec().EncodeSuccessEnvelope(nullptr), Hex("00 00"));
  EXPECT_EQ(*Codec().EncodeErrorEnvelope("bad_args", "closeToTray must be a boolean", nullptr),
            Hex("01 07 08 62 61 64 5f 61 72 67 73 07 1d 63 6c 6f 73 65 54 6f 54 72 61 79 20 6d 75 "
                "73 74 20 62 65 20 61 20 62 6f 6f 6c 65 61 6e 00"));
  EXPECT_EQ(
      *Codec().EncodeErrorEnvelope("bad_args", "rememberWindowGeometry must be a boolean", nullptr),
      Hex("01 07 08 62 61 64 5f 61 72 67 73 07 28 72 65 6d 65 6d 62 65 72 57 69 6e 64 6f 77 47 65 "
          "6f 6d 65 74 72 79 20 6d 75 73 74 20 62 65 20 61 20 62 6f 6f 6c 65 61 6e 00"));
  // An empty message goes out as null.
  EXPECT_EQ(*Codec().EncodeErrorEnvelope("x", "", nullptr), Hex("01 07 01 78 00 00"));
}

TEST(StandardMethodCodecTest, DecodesReplies) {
  auto success = Codec().DecodeReply(Hex("00 00").data(), 2);
  ASSERT_NE(success, nullptr);
  EXPECT_EQ(success->kind, MethodReply::Kind::kSuccess);
  EXPECT_TRUE(success->result.IsNull());

  auto bytes = *Codec().EncodeErrorEnvelope("bad_args", "m", nullptr);
  auto error = Codec().DecodeReply(bytes.data(), bytes.size());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, MethodReply::Kind::kError);
  EXPECT_EQ(error->error_code, "bad_args");
  EXPECT_EQ(error->error_message, std::optional<std::string>("m"));
  EXPECT_TRUE(error->error_details.IsNull());

  auto empty = Codec().DecodeReply(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->kind, MethodReply::Kind::kNotImplemented);

  for (const char* bad : {"02", "00", "00 00 00", "01 07 01 78", "01 03 00 00 00 00 00 00"}) {
    SCOPED_TRACE(bad);
    auto reply = Hex(bad);
    EXPECT_EQ(Codec().DecodeReply(reply.data(), reply.size()), nullptr);
  }
}

EncodableValue RoundTrip(const EncodableValue& value, size_t offset) {
  // A leading string of `offset` bytes moves the value to an odd position, so
  // padding is counted from the message's start, not the value's.
  std::string lead(offset > 2 ? offset - 2 : 0, 'x');
  EncodableValue list = EncodableList{EncodableValue(lead), value};
  auto bytes = StandardMessageCodec::GetInstance().EncodeMessage(list);
  auto decoded = StandardMessageCodec::GetInstance().DecodeMessage(bytes->data(), bytes->size());
  EXPECT_NE(decoded, nullptr);
  if (!decoded) {
    return EncodableValue();
  }
  return std::get<EncodableList>(*decoded)[1];
}

TEST(StandardMessageCodecTest, EveryTypeRoundTripsAtEveryAlignment) {
  const EncodableValue values[] = {
      EncodableValue(),
      EncodableValue(true),
      EncodableValue(false),
      EncodableValue(int32_t{-7}),
      EncodableValue(std::numeric_limits<int64_t>::min()),
      EncodableValue(1.5),
      EncodableValue("\xe6\xb8\x85\xe5\x8d\x95"),
      EncodableValue(std::vector<uint8_t>{0, 255, 7}),
      EncodableValue(std::vector<int32_t>{-1, 2, 3}),
      EncodableValue(std::vector<int64_t>{-1, 1LL << 40}),
      EncodableValue(std::vector<double>{0.25, -3.5}),
      EncodableValue(std::vector<float>{0.5f, 2.0f}),
      EncodableValue(EncodableList{EncodableValue(1.25), EncodableValue("a")}),
      EncodableValue(EncodableMap{{EncodableValue(int32_t{1}), EncodableValue(2.5)},
                                  {EncodableValue("k"), EncodableValue()}}),
  };
  for (size_t offset = 2; offset < 10; ++offset) {
    for (const EncodableValue& value : values) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " type " << value.index());
      EXPECT_EQ(RoundTrip(value, offset), value);
    }
  }
}

TEST(StandardMessageCodecTest, FloatPaddingFollowsTheDocumentedExample) {
  auto bytes = StandardMessageCodec::GetInstance().EncodeMessage(EncodableValue(1.5));
  EXPECT_EQ(*bytes, Hex("06 00 00 00 00 00 00 00 00 00 00 00 00 00 f8 3f"));
  // int32 and float32 lists pad to 4, the others to 8, from the message start.
  EXPECT_EQ(
      *StandardMessageCodec::GetInstance().EncodeMessage(EncodableValue(std::vector<int32_t>{1})),
      Hex("09 01 00 00 01 00 00 00"));
  EXPECT_EQ(
      *StandardMessageCodec::GetInstance().EncodeMessage(EncodableValue(std::vector<int64_t>{1})),
      Hex("0a 01 00 00 00 00 00 00 01 00 00 00 00 00 00 00"));
}

// Padding counted from the message's start, as fixed bytes: the encoder and
// the decoder cannot agree on one wrong rule here.
TEST(StandardMethodCodecTest, AlignsInsideCallsAndEnvelopesFromTheMessageStart) {
  // A float after the 16-byte method name: type byte at 16, value at 24.
  const std::vector<uint8_t> float_call =
      Hex(std::string(kSetCloseToTray) + " 06 00 00 00 00 00 00 00 00 00 00 00 00 00 f8 3f");
  EXPECT_EQ(EncodeCall("setCloseToTray", EncodableValue(1.5)), float_call);
  auto call = Codec().DecodeMethodCall(float_call.data(), float_call.size());
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(*call->arguments(), EncodableValue(1.5));

  struct Envelope {
    const char* what;
    EncodableValue result;
    const char* hex;
  };
  const Envelope envelopes[] = {
      // Type byte at 1, value at 8.
      {"float", EncodableValue(1.5), "00 06 00 00 00 00 00 00 00 00 00 00 00 00 f8 3f"},
      // Type at 1, count at 2, elements from 4.
      {"int32 list", EncodableValue(std::vector<int32_t>{1, 2}),
       "00 09 02 00 01 00 00 00 02 00 00 00"},
      // Type at 1, count at 2, elements from 8.
      {"float64 list", EncodableValue(std::vector<double>{1.5}),
       "00 0b 01 00 00 00 00 00 00 00 00 00 00 00 f8 3f"},
  };
  for (const Envelope& envelope : envelopes) {
    SCOPED_TRACE(envelope.what);
    EXPECT_EQ(*Codec().EncodeSuccessEnvelope(&envelope.result), Hex(envelope.hex));
    std::vector<uint8_t> bytes = Hex(envelope.hex);
    auto reply = Codec().DecodeReply(bytes.data(), bytes.size());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->result, envelope.result);
  }
}

// Map keys that are NaN stay apart from every number and from NaNs of other
// bits; only the very same key given twice is one entry (the later value).
TEST(StandardMessageCodecTest, NaNMapKeysKeepTheirEntries) {
  const double quiet_nan = std::numeric_limits<double>::quiet_NaN();
  double other_nan = quiet_nan;
  uint64_t bits;
  std::memcpy(&bits, &other_nan, sizeof(bits));
  bits |= 1;
  std::memcpy(&other_nan, &bits, sizeof(bits));
  // One entry, a double key (aligned to 8 from the message start) and an
  // int32 value, written as the wire format has it.
  auto write_entry = [](double key, int32_t value, std::vector<uint8_t>* out) {
    out->push_back(0x06);
    while (out->size() % 8 != 0) {
      out->push_back(0);
    }
    uint8_t key_bytes[8];
    std::memcpy(key_bytes, &key, 8);
    out->insert(out->end(), key_bytes, key_bytes + 8);
    out->push_back(0x03);
    uint8_t value_bytes[4];
    std::memcpy(value_bytes, &value, 4);
    out->insert(out->end(), value_bytes, value_bytes + 4);
  };
  std::vector<uint8_t> bytes = {0x0d, 0x05};
  write_entry(1.0, 1, &bytes);
  write_entry(quiet_nan, 2, &bytes);
  write_entry(2.0, 3, &bytes);
  write_entry(other_nan, 4, &bytes);
  write_entry(quiet_nan, 5, &bytes);
  auto decoded = StandardMessageCodec::GetInstance().DecodeMessage(bytes.data(), bytes.size());
  ASSERT_NE(decoded, nullptr);
  const auto& map = std::get<EncodableMap>(*decoded);
  ASSERT_EQ(map.size(), 4u);
  std::vector<int32_t> values;
  for (const auto& [key, value] : map) {
    values.push_back(std::get<int32_t>(value));
  }
  // Numbers first, then the NaNs by their bits; the repeated NaN kept the later value.
  EXPECT_EQ(values, (std::vector<int32_t>{1, 3, 5, 4}));
}

TEST(StandardMessageCodecTest, SizesUseTheirEscapes) {
  struct Case {
    size_t count;
    std::vector<uint8_t> prefix;
  };
  const Case cases[] = {
      {253, {0x08, 0xfd}},
      {254, {0x08, 0xfe, 0xfe, 0x00}},
      {65535, {0x08, 0xfe, 0xff, 0xff}},
      {65536, {0x08, 0xff, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EncodableValue value(std::vector<uint8_t>(c.count, 0x5a));
    auto bytes = StandardMessageCodec::GetInstance().EncodeMessage(value);
    ASSERT_EQ(bytes->size(), c.prefix.size() + c.count);
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes->begin()));
    auto decoded = StandardMessageCodec::GetInstance().DecodeMessage(bytes->data(), bytes->size());
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, value);
    // A list of values uses the same escapes for its element count.
    EncodableValue list(EncodableList(c.count, EncodableValue(true)));
    auto list_bytes = StandardMessageCodec::GetInstance().EncodeMessage(list);
    auto list_decoded =
        StandardMessageCodec::GetInstance().DecodeMessage(list_bytes->data(), list_bytes->size());
    ASSERT_NE(list_decoded, nullptr);
    EXPECT_EQ(std::get<EncodableList>(*list_decoded).size(), c.count);
  }
}

TEST(StandardMethodCodecTest, RejectsMalformedCallsWithoutReadingPastTheEnd) {
  std::vector<uint8_t> valid = Hex(std::string(kSetCloseToTray) + " 03 01 00 00 00");
  // Every truncation, each copied into a buffer of exactly its size so that
  // the address sanitizer catches a read past it.
  for (size_t size = 0; size < valid.size(); ++size) {
    SCOPED_TRACE(size);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    std::memcpy(exact.get(), valid.data(), size);
    EXPECT_EQ(Codec().DecodeMethodCall(exact.get(), size), nullptr);
  }
  const char* malformed[] = {
      "07 02 61 62 0f",                 // unknown type byte
      "07 02 61 62 05 01 00 00 00",     // legacy large integer: malformed
      "07 02 61 62 80",                 // custom type
      "07 09 61 62",                    // name longer than the message
      "07 02 61 62 08 ff ff ff ff 7f",  // byte list past the end
      "07 02 61 62 0c ff 00 00 00 01",  // list count past the end
      "07 02 61 62 0d fe 10 00 01",     // map count past the end
      "07 02 61 62 01 00",              // trailing byte after the arguments
      "03 01 00 00 00 00",              // method name is not a string
      "",                               // nothing at all
  };
  for (const char* hex : malformed) {
    SCOPED_TRACE(hex);
    auto bytes = Hex(hex);
    EXPECT_EQ(Codec().DecodeMethodCall(bytes.data(), bytes.size()), nullptr);
  }
}

TEST(StandardMessageCodecTest, DeepNestingIsMalformedNotACrash) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 100000; ++i) {
    bytes.push_back(0x0c);
    bytes.push_back(0x01);
  }
  bytes.push_back(0x00);
  EXPECT_EQ(StandardMessageCodec::GetInstance().DecodeMessage(bytes.data(), bytes.size()), nullptr);
}

}  // namespace
}  // namespace flutter
