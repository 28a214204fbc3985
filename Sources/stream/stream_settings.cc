/*
 * Merges settings sent as JSON into settings that already hold values. The lookup helpers return
 * nothing for a key that is absent or of the wrong type, and merge then leaves that field alone,
 * so a message need carry only what it changes. Numbers are brought into range rather than
 * refused.
 */
#include "stream/stream_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaranth {
namespace {

// The pointer leads into the object itself, so it must not outlive it.
const JsonValue* member(const JsonValue& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const JsonValue& object, const char* key) {
  const JsonValue* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> boolMember(const JsonValue& object, const char* key) {
  const JsonValue* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::int64_t> integerMember(const JsonValue& object, const char* key) {
  const JsonValue* value = member(object, key);
  return value ? exactInteger(*value) : std::nullopt;
}

}  // namespace

// Accepts whole numbers however they are written: 30 and 30.0 both give 30, while 30.5, "30" and
// true give nothing.
std::optional<std::int64_t> exactInteger(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::number_integer:
      return value.get<JsonValue::number_integer_t>();
    case JsonValue::value_t::number_unsigned: {
      auto v = value.get<JsonValue::number_unsigned_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(v);
    }
    case JsonValue::value_t::number_float: {
      double v = value.get<double>();
      // -2^63 is representable and in range; 2^63 is the first value above the range.
      if (!std::isfinite(v) || std::trunc(v) != v || v < -9223372036854775808.0 ||
          v >= 9223372036854775808.0) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(v);
    }
    default:
      return std::nullopt;
  }
}

std::string_view rawValue(StreamSettings::Resolution resolution) {
  switch (resolution) {
    case StreamSettings::Resolution::automatic:
      return "auto";
    case StreamSettings::Resolution::ultra:
      return "ultra";
    case StreamSettings::Resolution::high:
      return "high";
    case StreamSettings::Resolution::balanced:
      return "balanced";
  }
  // Reached only by a value that is none of the enumerators.
  return "auto";
}

std::optional<StreamSettings::Resolution> resolutionFrom(std::string_view raw) {
  using R = StreamSettings::Resolution;
  // Compares against rawValue, so the words are spelled in one place; a new resolution must join
  // this list to be recognised.
  for (auto r : {R::automatic, R::ultra, R::high, R::balanced}) {
    if (raw == rawValue(r)) return r;
  }
  return std::nullopt;
}

void StreamSettings::merge(const JsonValue& object) {
  if (!object.is_object()) return;
  if (auto raw = stringMember(object, "displayMode")) {
    // An unknown word keeps the earlier mode, whereas codec and path below are stored as sent.
    if (auto mode = displayModeFrom(*raw)) displayMode = *mode;
  }
  if (auto raw = stringMember(object, "resolution")) {
    if (auto r = resolutionFrom(*raw)) resolution = *r;
  }
  // Clamped in 64 bits before narrowing, so 5000000000 becomes 120 instead of wrapping, and 5
  // becomes 15.
  if (auto v = integerMember(object, "fps"))
    fps = static_cast<int>(std::clamp<std::int64_t>(*v, 15, 120));
  if (auto v = stringMember(object, "codec")) codec = *v;
  if (auto v = boolMember(object, "audio")) audio = *v;
  if (auto v = boolMember(object, "video")) video = *v;
  // Fractions are allowed here, unlike fps and zoom: 1.25 stays and 0.5 becomes 1.0.
  if (const JsonValue* v = member(object, "scale"); v && v->is_number()) {
    uiScale = std::clamp(v->get<double>(), 1.0, 3.0);
  }
  if (auto v = stringMember(object, "path")) path = *v;
  if (auto v = integerMember(object, "zoom"))
    zoom = static_cast<int>(std::clamp<std::int64_t>(*v, 1, 3));
  if (auto v = boolMember(object, "follow")) follow = *v;
}

}  // namespace tessaranth
