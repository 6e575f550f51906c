#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "flutter/binary_messenger.h"
#include "flutter/encodable_value.h"
#include "flutter/method_result.h"
#include "flutter/standard_method_codec.h"

namespace flutter {

// A method result that answers through the engine's reply for one message.
// It sends exactly one reply: later answers are dropped with a line on
// standard error, and a result released unanswered sends the empty reply so
// that the caller never waits forever.
template <typename T = EncodableValue>
class EngineMethodResult : public MethodResult<T> {
 public:
  EngineMethodResult(BinaryReply reply, const StandardMethodCodec* codec)
      : reply_(std::move(reply)), codec_(codec) {}

  ~EngineMethodResult() override {
    if (reply_) {
      SendReply(nullptr, 0);
    }
  }

 protected:
  void SuccessInternal(const T* result) override {
    auto data = codec_->EncodeSuccessEnvelope(result);
    SendReply(data->data(), data->size());
  }

  void ErrorInternal(const std::string& error_code,
                     const std::string& error_message,
                     const T* error_details) override {
    auto data = codec_->EncodeErrorEnvelope(error_code, error_message, error_details);
    SendReply(data->data(), data->size());
  }

  void NotImplementedInternal() override { SendReply(nullptr, 0); }

 private:
  void SendReply(const uint8_t* data, size_t size) {
    if (!reply_) {
      std::cerr << "A method result was answered more than once; the later answer is dropped."
                << std::endl;
      return;
    }
    BinaryReply reply = std::move(reply_);
    reply_ = nullptr;
    reply(data, size);
  }

  BinaryReply reply_;
  const StandardMethodCodec* codec_;
};

}  // namespace flutter
