#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// Reads the members of a stored JSON object (the stores' files): each reader returns false when
// a value is missing or mistyped and writes why into the caller's `problem`. A null member reads
// as an absent one. The reasons name keys only, never values: the files hold keys.
class JsonDecoder {
 public:
  explicit JsonDecoder(std::string& problem) : problem_(problem) {}

  // The member, or null when it is absent (the reason written when it is `required`).
  const JsonValue* member(const JsonValue& object, const char* key, bool required);
  bool string(const JsonValue& object, const char* key, std::string& out);
  bool optionalString(const JsonValue& object, const char* key, std::optional<std::string>& out);
  // An array of strings.
  bool strings(const JsonValue& object, const char* key, std::vector<std::string>& out);
  bool port(const JsonValue& object, const char* key, std::uint16_t& out);
  // Base64 text.
  bool bytes(const JsonValue& object, const char* key, bool required, std::optional<Bytes>& out);
  // Seconds since the stores' reference date; a value beyond the representable range is clamped.
  bool date(const JsonValue& object, const char* key, bool required, std::optional<WallTime>& out);
  // The same, refusing a value that is not finite (1e999 parses as infinity, which is no date).
  bool finiteDate(const JsonValue& object, const char* key, bool required,
                  std::optional<WallTime>& out);
  bool mistyped(const char* key);

 private:
  std::string& problem_;
};

}  // namespace tessaranth
