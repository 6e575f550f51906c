#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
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

namespace internal {

// Floating-point numbers in a strict weak order that a map can rely on: in
// numeric order, every NaN after every number, NaNs among themselves by their
// bits. (The plain < holds a NaN equal to everything, so NaN map keys would
// merge with other keys and break the map's ordering.)
template <typename Float>
bool FloatLess(Float a, Float b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (!a_nan && !b_nan) {
    return a < b;
  }
  if (a_nan != b_nan) {
    return b_nan;
  }
  using Bits = std::conditional_t<sizeof(Float) == 8, uint64_t, uint32_t>;
  Bits a_bits;
  Bits b_bits;
  std::memcpy(&a_bits, &a, sizeof(a));
  std::memcpy(&b_bits, &b, sizeof(b));
  return a_bits < b_bits;
}

template <typename Float>
bool FloatListLess(const std::vector<Float>& a, const std::vector<Float>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), FloatLess<Float>);
}

}  // namespace internal

// The order of map keys: by alternative, then by value, with floating-point
// numbers (alone or in lists) in the order of internal::FloatLess.
inline bool operator<(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) {
    return a.index() < b.index();
  }
  if (const auto* x = std::get_if<double>(&a)) {
    return internal::FloatLess(*x, std::get<double>(b));
  }
  if (const auto* x = std::get_if<std::vector<double>>(&a)) {
    return internal::FloatListLess(*x, std::get<std::vector<double>>(b));
  }
  if (const auto* x = std::get_if<std::vector<float>>(&a)) {
    return internal::FloatListLess(*x, std::get<std::vector<float>>(b));
  }
  return static_cast<const EncodableVariant&>(a) < static_cast<const EncodableVariant&>(b);
}

}  // namespace flutter
