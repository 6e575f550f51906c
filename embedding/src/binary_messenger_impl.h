#pragma once

#include <map>
#include <string>

#include "flutter/binary_messenger.h"
#include "flutter_windows.h"

namespace flutter {

// The BinaryMessenger over the engine library's C messenger.
class BinaryMessengerImpl : public BinaryMessenger {
 public:
  explicit BinaryMessengerImpl(FlutterDesktopMessengerRef messenger) : messenger_(messenger) {}
  // Leaves the engine's callbacks alone: the engine may already be gone.
  ~BinaryMessengerImpl() override = default;

  BinaryMessengerImpl(const BinaryMessengerImpl&) = delete;
  BinaryMessengerImpl& operator=(const BinaryMessengerImpl&) = delete;

  void Send(const std::string& channel,
            const uint8_t* message,
            size_t message_size,
            BinaryReply reply) const override;
  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

 private:
  FlutterDesktopMessengerRef messenger_;
  // Map nodes do not move, so each handler's address is the callback's user data.
  std::map<std::string, BinaryMessageHandler> handlers_;
};

}  // namespace flutter
