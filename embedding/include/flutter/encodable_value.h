#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace flutter {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// A value of the standard message codec. The alternative chosen decides the
// type byte on the wire: int32_t and int64_t stay apart, as do the typed lists.
using EncodableVariant = std::variant<std::monostate,
                                      bool,
                                      int32_t,
                                      int64_t,
                                      double,
                                      std::string,
                                      std::vector<uint8_t>,
                                      std::vector<int32_t>,
                                      std::vector<int64_t>,
                                      std::vector<double>,
                                      EncodableList,
                                      EncodableMap,
                                      std::vector<float>>;

class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // Keeps a string literal from turning into bool.
  explicit EncodableValue(const char* string) : EncodableVariant(std::string(string)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }
};

}  // namespace flutter
