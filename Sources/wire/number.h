#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "wire/json.h"

namespace tessaranth {

// The one conversion from a number that a peer or a file chose to an integer of our own: no
// value can reach undefined behaviour. NaN gives 0; infinities and out-of-range values give the
// target's limits; fractions are truncated toward zero. Integral sources are clamped exactly
// (no detour through double, which would round large 64-bit values).
template <typename T>
concept WireInteger = std::integral<T> && !std::same_as<T, bool>;

template <WireInteger T, typename From>
requires(std::floating_point<From> || WireInteger<From>) constexpr T saturating(From value) {
  using Limits = std::numeric_limits<T>;
  if constexpr (std::floating_point<From>) {
    if (std::isnan(value)) return 0;
    // The limits are -2^k and 2^k - 1. Where From holds max exactly, max maps to itself; where it
    // does not (64-bit targets), max rounds up to 2^k, itself out of range. Either way >= is right.
    if (value >= static_cast<From>(Limits::max())) return Limits::max();
    if (value <= static_cast<From>(Limits::min())) return Limits::min();
    return static_cast<T>(value);
  } else {
    if (std::cmp_greater(value, Limits::max())) return Limits::max();
    if (std::cmp_less(value, Limits::min())) return Limits::min();
    return static_cast<T>(value);
  }
}

// A JSON number of any kind (signed, unsigned or floating), saturated into T; anything that is
// not a number (booleans included) gives nothing, so the caller applies its default.
template <WireInteger T>
std::optional<T> jsonInteger(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::number_integer:
      return saturating<T>(value.get<JsonValue::number_integer_t>());
    case JsonValue::value_t::number_unsigned:
      return saturating<T>(value.get<JsonValue::number_unsigned_t>());
    case JsonValue::value_t::number_float:
      return saturating<T>(value.get<JsonValue::number_float_t>());
    default:
      return std::nullopt;
  }
}

// The member `key` of an object as an integer; nothing when the value is not an object, lacks
// the key, or the member is not a number.
template <WireInteger T>
std::optional<T> jsonInteger(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return jsonInteger<T>(*it);
}

}  // namespace tessaranth
