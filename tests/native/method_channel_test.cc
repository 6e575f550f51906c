// Method dispatch over a messenger: decoding, answering exactly once, and the
// answer to a message that is no method call.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flutter/method_channel.h"

namespace flutter {
namespace {

// Plays the engine's side: keeps the handlers and records each reply.
class RecordingMessenger : public BinaryMessenger {
 public:
  // Does nothing: the tests only deliver messages inward and read the replies, so nothing outbound
  // needs recording.
  void Send(const std::string&, const uint8_t*, size_t, BinaryReply) const override {}

  // An empty handler unregisters the channel, which is what EmptyHandlerRemovesIt observes through
  // the handlers map.
  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    if (handler) {
      handlers[channel] = std::move(handler);
    } else {
      handlers.erase(channel);
    }
  }

  // Delivers a message and returns every reply sent for it.
  std::vector<std::vector<uint8_t>> Deliver(const std::string& channel,
                                            const std::vector<uint8_t>& message) {
    std::vector<std::vector<uint8_t>> replies;
    // at throws when no handler is registered, so delivering to an unset channel fails loudly
    // instead of returning no replies; every reply sent during the call is appended, so a count
    // above one shows a doubled answer.
    handlers.at(channel)(
        message.data(), message.size(),
        [&replies](const uint8_t* data, size_t size) { replies.emplace_back(data, data + size); });
    return replies;
  }

  std::map<std::string, BinaryMessageHandler> handlers;
};

// Produces the bytes of a method call as the standard codec encodes them, ready to pass to
// Deliver.
std::vector<uint8_t> Call(const std::string& name, EncodableValue arguments) {
  MethodCall<EncodableValue> call(name, std::make_unique<EncodableValue>(std::move(arguments)));
  return *StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

TEST(MethodChannelTest, HandlerGetsTheDecodedCallAndAnswersOnce) {
  RecordingMessenger messenger;
  MethodChannel<> channel(&messenger, "orvell/window", &StandardMethodCodec::GetInstance());
  std::string seen_method;
  std::optional<EncodableValue> seen_arguments;
  channel.SetMethodCallHandler(
      [&](const MethodCall<>& call, std::unique_ptr<MethodResult<>> result) {
        seen_method = call.method_name();
        seen_arguments = *call.arguments();
        result->Success();
        // The second and third answers come after Success: the test expects them to be refused
        // with some text on stderr, and only the first to reach the messenger.
        testing::internal::CaptureStderr();
        result->Error("late", "dropped");
        result->NotImplemented();
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
      });
  auto replies = messenger.Deliver("orvell/window", Call("setCloseToTray", EncodableValue(true)));
  EXPECT_EQ(seen_method, "setCloseToTray");
  EXPECT_EQ(seen_arguments, EncodableValue(true));
  ASSERT_EQ(replies.size(), 1u);
  // A success envelope of the standard codec is a zero byte followed by the encoded result; the
  // second zero is the null that Success() sends.
  EXPECT_EQ(replies[0], (std::vector<uint8_t>{0x00, 0x00}));
}

TEST(MethodChannelTest, UnansweredResultSendsTheEmptyReplyWhenReleased) {
  RecordingMessenger messenger;
  MethodChannel<> channel(&messenger, "c", &StandardMethodCodec::GetInstance());
  // The result is dropped without an answer; the test expects its destruction, when the lambda
  // returns, to send one empty reply.
  channel.SetMethodCallHandler([](const MethodCall<>&, std::unique_ptr<MethodResult<>>) {});
  auto replies = messenger.Deliver("c", Call("m", EncodableValue()));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].empty());
}

TEST(MethodChannelTest, MalformedMessageIsAnsweredEmptyWithALine) {
  RecordingMessenger messenger;
  MethodChannel<> channel(&messenger, "orvell/window", &StandardMethodCodec::GetInstance());
  bool called = false;
  channel.SetMethodCallHandler(
      [&called](const MethodCall<>&, std::unique_ptr<MethodResult<>>) { called = true; });
  testing::internal::CaptureStderr();
  // Bytes the standard codec cannot decode as a method call, so the handler must never be reached.
  auto replies = messenger.Deliver("orvell/window", {0x07, 0x05, 0x61});
  std::string error = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(called);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].empty());
  // Pins the exact text, channel name and trailing newline included.
  EXPECT_EQ(error, "Unable to construct method call from message on channel orvell/window\n");
}

TEST(MethodChannelTest, EmptyHandlerRemovesIt) {
  RecordingMessenger messenger;
  MethodChannel<> channel(&messenger, "c", &StandardMethodCodec::GetInstance());
  channel.SetMethodCallHandler([](const MethodCall<>&, std::unique_ptr<MethodResult<>>) {});
  EXPECT_EQ(messenger.handlers.count("c"), 1u);
  // nullptr has to reach the messenger as an empty handler so the erase branch in
  // SetMessageHandler runs.
  channel.SetMethodCallHandler(nullptr);
  EXPECT_EQ(messenger.handlers.count("c"), 0u);
}

}  // namespace
}  // namespace flutter
