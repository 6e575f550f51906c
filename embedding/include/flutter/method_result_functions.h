/*
 * Turns three optional std::function callbacks into a MethodResult. Each protected hook that the
 * base class calls passes its arguments unchanged to the matching function. When that function is
 * empty the hook does nothing, so a caller can listen only for the outcomes it cares about and
 * leave the other callbacks empty.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "flutter/method_result.h"

namespace flutter {

template <typename T>
using ResultHandlerSuccess = std::function<void(const T* result)>;
template <typename T>
using ResultHandlerError = std::function<
    void(const std::string& error_code, const std::string& error_message, const T* details)>;
template <typename T>
using ResultHandlerNotImplemented = std::function<void()>;

// A method result made of three functions, any of which may be empty.
template <typename T = EncodableValue>
class MethodResultFunctions : public MethodResult<T> {
 public:
  MethodResultFunctions(ResultHandlerSuccess<T> on_success,
                        ResultHandlerError<T> on_error,
                        ResultHandlerNotImplemented<T> on_not_implemented)
      : on_success_(std::move(on_success)),
        on_error_(std::move(on_error)),
        on_not_implemented_(std::move(on_not_implemented)) {}

 protected:
  // The result is null when Success() was called without a value, and non-null even when it was
  // given a null value.
  void SuccessInternal(const T* result) override {
    if (on_success_) {
      on_success_(result);
    }
  }
  // The details are null when Error was called without them.
  void ErrorInternal(const std::string& error_code,
                     const std::string& error_message,
                     const T* error_details) override {
    if (on_error_) {
      on_error_(error_code, error_message, error_details);
    }
  }
  void NotImplementedInternal() override {
    if (on_not_implemented_) {
      on_not_implemented_();
    }
  }

 private:
  ResultHandlerSuccess<T> on_success_;
  ResultHandlerError<T> on_error_;
  ResultHandlerNotImplemented<T> on_not_implemented_;
};

}  // namespace flutter
