#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "wire/bytes.h"

namespace tessaranth {

// The value type of every JSON message and file. Insertion-ordered, so that a writer without
// sorting keeps the order in which the caller built the object.
using JsonValue = nlohmann::ordered_json;

enum class JsonKeys { insertion, sorted };
// Compact for everything that travels or is stored; pretty (two spaces of indentation per level,
// one member or element per line, ": " after a key) only for text a person reads, such as the
// statistics dump. Empty arrays and objects stay "[]" and "{}" in both.
enum class JsonLayout { compact, pretty };

// The one JSON writer of the program: compact, keys in insertion order or sorted (byte-wise order
// of their UTF-8), integral numbers without a fraction (2.0 as `2`), other numbers as the
// shortest decimal that reads back, "/" written as "\/". A value that cannot be written (a NaN or
// infinite number, a string or key that is not valid UTF-8, binary data, nesting deeper than
// kMaxJsonDepth) makes the whole result "{}", so a bad field never yields half a message.
std::string jsonText(const JsonValue& value, JsonKeys keys = JsonKeys::insertion,
                     JsonLayout layout = JsonLayout::compact);

inline constexpr int kMaxJsonDepth = 512;

// jsonText as bytes: the link's own messages in insertion order, the services' sorted so that
// equal content gives equal bytes.
Bytes jsonData(const JsonValue& value);
Bytes jsonSortedData(const JsonValue& value);

// The deepest nesting of arrays and objects that parseJson accepts; every message and file the
// system knows stays far below it.
inline constexpr int kMaxJsonParseDepth = 64;

// The one parser of JSON that comes from outside (a peer, the relay, a stored file). Nothing for
// invalid JSON or UTF-8, and for nesting deeper than kMaxJsonParseDepth, which is refused before
// any deeper value is built: nlohmann copies ordered objects recursively, so deep input would
// otherwise overflow the stack. Builds at most what wire/json_limits.h allows: arrays keep their
// first kMaxJsonArrayElements elements (the rest is only checked), and a text that would build
// more than kMaxJsonNodes values is refused. Never throws.
std::optional<JsonValue> parseJson(ByteView text);

// Parses a payload through parseJson. Anything but a JSON object (an array, a scalar, invalid or
// too deeply nested JSON) reads as the empty object, so a bad message behaves like one without
// fields. Never throws.
JsonValue jsonObject(ByteView payload);

// A JSON number as a double when it is finite (integers converted); nothing for anything else.
std::optional<double> finiteNumber(const JsonValue& value);

}  // namespace tessaranth
