/*
 * Reads integers out of request JSON; the lookup by key hands the found member to the single-value
 * form, so both follow one rule.
 */
#include "services/request_number.h"

#include "wire/number.h"

namespace tessaranth {

std::optional<std::int64_t> requestNumber(const JsonValue& value, RequestBooleans booleans) {
  if (value.is_boolean()) {
    // Treated like a missing number, not as 0.
    if (booleans == RequestBooleans::absent) return std::nullopt;
    return value.get<bool>() ? 1 : 0;
  }
  return jsonInteger<std::int64_t>(value);
}

std::optional<std::int64_t> requestNumber(const JsonValue& object, std::string_view key,
                                          RequestBooleans booleans) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return requestNumber(*it, booleans);
}

}  // namespace tessaranth
