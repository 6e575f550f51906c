#include "binary_messenger_impl.h"

#include <iostream>
#include <memory>

namespace flutter {

namespace {

void ForwardMessage(FlutterDesktopMessengerRef messenger,
                    const FlutterDesktopMessage* message,
                    void* user_data) noexcept {
  // Called by the engine library: noexcept, so that an exception ends the
  // process instead of unwinding into it. The handler is copied, so that a
  // handler that replaces itself keeps running safely.
  BinaryMessageHandler handler = *static_cast<BinaryMessageHandler*>(user_data);
  const FlutterDesktopMessageResponseHandle* response = message->response_handle;
  // The reply may be given after the engine has ended: it keeps the messenger
  // object alive and answers only while the engine is there.
  std::shared_ptr<FlutterDesktopMessenger> keep(FlutterDesktopMessengerAddRef(messenger),
                                                FlutterDesktopMessengerRelease);
  BinaryReply reply = [keep, response](const uint8_t* data, size_t size) {
    if (!FlutterDesktopMessengerIsAvailable(keep.get())) {
      std::cerr << "A reply was given after the engine ended; it is dropped." << std::endl;
      return;
    }
    FlutterDesktopMessengerSendResponse(keep.get(), response, data, size);
  };
  handler(message->message, message->message_size, std::move(reply));
}

// Called by the engine library; noexcept as ForwardMessage.
void ForwardReply(const uint8_t* data, size_t data_size, void* user_data) noexcept {
  std::unique_ptr<BinaryReply> reply(static_cast<BinaryReply*>(user_data));
  (*reply)(data, data_size);
}

}  // namespace

void BinaryMessengerImpl::Send(const std::string& channel,
                               const uint8_t* message,
                               size_t message_size,
                               BinaryReply reply) const {
  if (!reply) {
    FlutterDesktopMessengerSend(messenger_, channel.c_str(), message, message_size);
    return;
  }
  // Owned by the engine's call until it answers; freed here when the message
  // could not be sent, since no answer comes then.
  auto* pending = new BinaryReply(std::move(reply));
  if (!FlutterDesktopMessengerSendWithReply(messenger_, channel.c_str(), message, message_size,
                                            ForwardReply, pending)) {
    delete pending;
  }
}

void BinaryMessengerImpl::SetMessageHandler(const std::string& channel,
                                            BinaryMessageHandler handler) {
  if (!handler) {
    FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
    handlers_.erase(channel);
    return;
  }
  BinaryMessageHandler& stored = handlers_[channel];
  stored = std::move(handler);
  FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), ForwardMessage, &stored);
}

}  // namespace flutter
