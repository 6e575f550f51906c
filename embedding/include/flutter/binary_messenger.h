#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

// Sends the reply to one incoming message; an empty reply is (nullptr, 0).
using BinaryReply = std::function<void(const uint8_t* reply, size_t reply_size)>;

// Receives one message on a channel together with the means to answer it.
using BinaryMessageHandler =
    std::function<void(const uint8_t* message, size_t message_size, BinaryReply reply)>;

// Carries raw messages between the application and the host, by channel name.
class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends a message to the application; `reply` may be empty.
  virtual void Send(const std::string& channel,
                    const uint8_t* message,
                    size_t message_size,
                    BinaryReply reply = nullptr) const = 0;

  // Installs the handler for a channel; an empty handler removes it.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace flutter
