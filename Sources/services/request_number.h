#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "wire/json.h"

namespace tessaranth {

// Whether true and false count as the numbers 1 and 0: the window requests read numbers as the
// Mac's JSON reader gave them (Booleans included); the app requests do not.
enum class RequestBooleans { absent, asNumbers };

// The one number rule of the apps and windows requests: any JSON number as a signed 64-bit value,
// saturated at the limits, fractions cut toward zero (jsonInteger); a Boolean as 1 or 0 only with
// RequestBooleans::asNumbers; anything else gives nothing. 32-bit fields take the low 32 bits of
// it (low32), as the Mac's reader cut them.
std::optional<std::int64_t> requestNumber(const JsonValue& value, RequestBooleans booleans);
// The member `key` of an object by the same rule; nothing when it is missing.
std::optional<std::int64_t> requestNumber(const JsonValue& object, std::string_view key,
                                          RequestBooleans booleans);

inline std::uint32_t low32(std::int64_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace tessaranth
