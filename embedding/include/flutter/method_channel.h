#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "flutter/binary_messenger.h"
#include "flutter/engine_method_result.h"
#include "flutter/method_call.h"
#include "flutter/method_result.h"
#include "flutter/standard_method_codec.h"

namespace flutter {

template <typename T = EncodableValue>
using MethodCallHandler =
    std::function<void(const MethodCall<T>& call, std::unique_ptr<MethodResult<T>> result)>;

// Decodes one message as a method call and hands it to `handler` with a result
// that answers through `reply`. A message that is no method call is answered
// with the empty reply after a line on standard error.
template <typename T = EncodableValue>
void DispatchMethodCall(const std::string& channel_name,
                        const StandardMethodCodec& codec,
                        const uint8_t* message,
                        size_t message_size,
                        BinaryReply reply,
                        const MethodCallHandler<T>& handler) {
  auto result = std::make_unique<EngineMethodResult<T>>(std::move(reply), &codec);
  std::unique_ptr<MethodCall<T>> call = codec.DecodeMethodCall(message, message_size);
  if (!call) {
    std::cerr << "Unable to construct method call from message on channel " << channel_name
              << std::endl;
    result->NotImplemented();
    return;
  }
  handler(*call, std::move(result));
}

// A named channel for method calls from the application. The handler stays
// with the messenger until it is replaced or removed, or the engine ends; it
// captures nothing of the channel object itself.
template <typename T = EncodableValue>
class MethodChannel {
 public:
  MethodChannel(BinaryMessenger* messenger,
                const std::string& name,
                const StandardMethodCodec* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}

  ~MethodChannel() = default;

  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const std::string& name() const { return name_; }

  // Calls `method` on the application's side of the channel. `result`, when
  // given, receives the application's answer once: success, error, or not
  // implemented for the empty reply (no handler there). A reply that cannot
  // be decoded counts as an error after a line on standard error.
  void InvokeMethod(const std::string& method,
                    std::unique_ptr<T> arguments,
                    std::unique_ptr<MethodResult<T>> result = nullptr) {
    MethodCall<T> call(method, std::move(arguments));
    std::unique_ptr<std::vector<uint8_t>> message = codec_->EncodeMethodCall(call);
    if (!result) {
      messenger_->Send(name_, message->data(), message->size(), nullptr);
      return;
    }
    const StandardMethodCodec* codec = codec_;
    std::string channel_name = name_;
    std::shared_ptr<MethodResult<T>> shared(std::move(result));
    messenger_->Send(name_, message->data(), message->size(),
                     [shared, codec, channel_name](const uint8_t* reply, size_t reply_size) {
                       std::unique_ptr<MethodReply> decoded = codec->DecodeReply(reply, reply_size);
                       if (!decoded) {
                         std::cerr << "Unable to decode the reply to a method call on channel "
                                   << channel_name << std::endl;
                         shared->Error("malformed_reply", "the reply could not be decoded");
                       } else if (decoded->kind == MethodReply::Kind::kSuccess) {
                         shared->Success(decoded->result);
                       } else if (decoded->kind == MethodReply::Kind::kError) {
                         shared->Error(decoded->error_code, decoded->error_message.value_or(""),
                                       decoded->error_details);
                       } else {
                         shared->NotImplemented();
                       }
                     });
  }

  // Installs the handler; an empty handler removes it.
  void SetMethodCallHandler(MethodCallHandler<T> handler) {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    const StandardMethodCodec* codec = codec_;
    std::string channel_name = name_;
    messenger_->SetMessageHandler(name_, [handler = std::move(handler), codec, channel_name](
                                             const uint8_t* message, size_t message_size,
                                             BinaryReply reply) {
      DispatchMethodCall<T>(channel_name, *codec, message, message_size, std::move(reply), handler);
    });
  }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const StandardMethodCodec* codec_;
};

}  // namespace flutter
