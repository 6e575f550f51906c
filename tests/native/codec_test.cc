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
