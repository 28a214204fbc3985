/*
 * Turns members of a parsed JSON object into typed values, reporting failure by a false return and
 * a reason in a string the caller owns. The readers find their key through member() and test the
 * type before any get, because nlohmann's get throws on a mismatch. Success leaves the reason
 * string alone, so it means something only after a false.
 */
#include "wire/json_decoder.h"

#include <cmath>

#include "wire/number.h"
#include "wire/stored_encoding.h"

namespace tessaranth {

const JsonValue* JsonDecoder::member(const JsonValue& object, const char* key, bool required) {
  // On a value that is not an object, find gives end(), so the key reads as missing.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) problem_ = std::string("missing \"") + key + "\"";
    return nullptr;
  }
  return &*it;
}

bool JsonDecoder::string(const JsonValue& object, const char* key, std::string& out) {
  const JsonValue* value = member(object, key, true);
  if (!value) return false;
  if (!value->is_string()) return mistyped(key);
  out = value->get<std::string>();
  return true;
}

bool JsonDecoder::optionalString(const JsonValue& object, const char* key,
                                 std::optional<std::string>& out) {
  const JsonValue* value = member(object, key, false);
  // Absence succeeds and leaves out as it was, not emptied.
  if (!value) return true;
  if (!value->is_string()) return mistyped(key);
  out = value->get<std::string>();
  return true;
}

bool JsonDecoder::strings(const JsonValue& object, const char* key, std::vector<std::string>& out) {
  const JsonValue* value = member(object, key, true);
  if (!value) return false;
  if (!value->is_array()) return mistyped(key);
  for (const JsonValue& element : *value) {
    if (!element.is_string()) return mistyped(key);
    // Appends without clearing: ["a", 1] fails at the 1 with "a" already in out.
    out.push_back(element.get<std::string>());
  }
  return true;
}

bool JsonDecoder::port(const JsonValue& object, const char* key, std::uint16_t& out) {
  const JsonValue* value = member(object, key, true);
  if (!value) return false;
  const auto number = jsonInteger<std::uint16_t>(*value);
  if (!number) return mistyped(key);
  out = *number;
  return true;
}

bool JsonDecoder::bytes(const JsonValue& object, const char* key, bool required,
                        std::optional<Bytes>& out) {
  const JsonValue* value = member(object, key, required);
  // For a required key member() has already written the reason; an absent optional one leaves out
  // untouched.
  if (!value) return !required;
  if (!value->is_string()) return mistyped(key);
  out = StoredEncoding::fromBase64(value->get_ref<const std::string&>());
  // Text that does not decode counts as a wrong type, and out is empty by then.
  if (!out) return mistyped(key);
  return true;
}

bool JsonDecoder::date(const JsonValue& object, const char* key, bool required,
                       std::optional<WallTime>& out) {
  const JsonValue* value = member(object, key, required);
  if (!value) return !required;
  if (!value->is_number()) return mistyped(key);
  out = StoredEncoding::dateFromReferenceSeconds(value->get<double>());
  return true;
}

bool JsonDecoder::finiteDate(const JsonValue& object, const char* key, bool required,
                             std::optional<WallTime>& out) {
  const JsonValue* value = member(object, key, required);
  // Settles only the non-finite number; a missing or mistyped member falls through to date(),
  // which writes the reason.
  if (value && value->is_number() && !std::isfinite(value->get<double>())) {
    problem_ = std::string("\"") + key + "\" is not a finite number";
    return false;
  }
  return date(object, key, required, out);
}

bool JsonDecoder::mistyped(const char* key) {
  problem_ = std::string("\"") + key + "\" has the wrong type";
  return false;
}

}  // namespace tessaranth
