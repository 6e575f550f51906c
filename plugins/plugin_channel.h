#pragma once

#include <flutter/method_channel.h>
#include <flutter_windows.h>

#include <string>

#include "boundary.h"

// Serves one method channel of a plugin straight on the engine's C messenger.
// The handler is a plain function, so the plugin keeps no per-engine object
// that could outlive the engine.
template <void (*Handle)(const flutter::MethodCall<flutter::EncodableValue>&,
                         std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>>)>
class PluginChannel {
 public:
  static void Open(FlutterDesktopPluginRegistrarRef registrar, const char* channel_name) {
    FlutterDesktopMessengerRef messenger = FlutterDesktopPluginRegistrarGetMessenger(registrar);
    if (messenger != nullptr) {
      FlutterDesktopMessengerSetCallback(messenger, channel_name, OnMessage,
                                         const_cast<char*>(channel_name));
    }
  }

 private:
  static void OnMessage(FlutterDesktopMessengerRef messenger,
                        const FlutterDesktopMessage* message,
                        void* user_data) {
    // Called by the engine: no exception may pass back into it.
    CallAtBoundary([&]() {
      const FlutterDesktopMessageResponseHandle* response = message->response_handle;
      flutter::DispatchMethodCall<flutter::EncodableValue>(
          static_cast<const char*>(user_data), flutter::StandardMethodCodec::GetInstance(),
          message->message, message->message_size,
          [messenger, response](const uint8_t* data, size_t size) {
            FlutterDesktopMessengerSendResponse(messenger, response, data, size);
          },
          Handle);
    });
  }
};
