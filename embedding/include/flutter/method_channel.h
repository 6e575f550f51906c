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
