#include "binary_messenger_impl.h"

namespace flutter {

namespace {

void ForwardMessage(FlutterDesktopMessengerRef messenger,
                    const FlutterDesktopMessage* message,
                    void* user_data) {
  // A copy, so that a handler that replaces itself keeps running safely.
  BinaryMessageHandler handler = *static_cast<BinaryMessageHandler*>(user_data);
  const FlutterDesktopMessageResponseHandle* response = message->response_handle;
  BinaryReply reply = [messenger, response](const uint8_t* data, size_t size) {
    FlutterDesktopMessengerSendResponse(messenger, response, data, size);
  };
  handler(message->message, message->message_size, std::move(reply));
}

}  // namespace

void BinaryMessengerImpl::Send(const std::string& channel,
                               const uint8_t* message,
                               size_t message_size,
                               BinaryReply) const {
  FlutterDesktopMessengerSend(messenger_, channel.c_str(), message, message_size);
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
