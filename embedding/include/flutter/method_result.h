/*
 * Gives the one answer to a method call through public calls that forward to three protected hooks
 * a subclass implements. Overloads that take a value pass its address, and the others pass null,
 * so a hook can tell "no value" from a null value. Copying is deleted, so one object stays the
 * sole handle for its answer.
 */
#pragma once

#include <string>

#include "flutter/encodable_value.h"

namespace flutter {

// The one answer to a method call: success, error or not implemented.
template <typename T = EncodableValue>
class MethodResult {
 public:
  MethodResult() = default;
  virtual ~MethodResult() = default;

  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void Success(const T& result) { SuccessInternal(&result); }
  void Success() { SuccessInternal(nullptr); }

  void Error(const std::string& error_code,
             const std::string& error_message,
             const T& error_details) {
    ErrorInternal(error_code, error_message, &error_details);
  }
  // The message defaults to empty, and the details go to the hook as null.
  void Error(const std::string& error_code, const std::string& error_message = "") {
    ErrorInternal(error_code, error_message, nullptr);
  }

  void NotImplemented() { NotImplementedInternal(); }

 protected:
  virtual void SuccessInternal(const T* result) = 0;
  virtual void ErrorInternal(const std::string& error_code,
                             const std::string& error_message,
                             const T* error_details) = 0;
  virtual void NotImplementedInternal() = 0;
};

}  // namespace flutter
