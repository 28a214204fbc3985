// The one parser of outside JSON and the one writer: any text parses or is refused (nesting
// deeper than the limit included) without harm, no array keeps more than its limit, what fits the
// limits reads as nlohmann's own parser reads it, and whatever the writer writes of a parsed value
// parses back equal, in insertion and in sorted key order.

#include <algorithm>
#include <string>

#include "support/fuzz_check.h"
#include "wire/json.h"
#include "wire/json_limits.h"

using namespace tessaranth;

namespace {

int depthOf(const JsonValue& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depthOf(item));
  return deepest + 1;
}

// Whether every array holds at most `limit` elements; counts the values on the way.
bool arraysWithin(const JsonValue& value, std::size_t limit, std::size_t& values) {
  ++values;
  if (value.is_array() && value.size() > limit) return false;
  if (!value.is_structured()) return true;
  for (const auto& item : value) {
    if (!arraysWithin(item, limit, values)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView text(data, size);
  const std::optional<JsonValue> parsed = parseJson(text);
  const JsonValue object = jsonObject(text);
  FUZZ_CHECK(object.is_object());
  if (!parsed) {
    FUZZ_CHECK(object.empty());
    return 0;
  }
  FUZZ_CHECK(depthOf(*parsed) <= kMaxJsonParseDepth);
  FUZZ_CHECK(parsed->is_object() ? object == *parsed : object.empty());
  std::size_t values = 0;
  FUZZ_CHECK(arraysWithin(*parsed, kMaxJsonArrayElements, values));
  FUZZ_CHECK(values <= kMaxJsonNodes);
  // Within the limits, what nlohmann builds is what parseJson builds (nesting is known shallow).
  const JsonValue reference = JsonValue::parse(text.begin(), text.end(), nullptr, false);
  FUZZ_CHECK(!reference.is_discarded());
  std::size_t referenceValues = 0;
  if (arraysWithin(reference, kMaxJsonArrayElements, referenceValues)) {
    FUZZ_CHECK(reference == *parsed);
  }

  for (JsonKeys keys : {JsonKeys::insertion, JsonKeys::sorted}) {
    const std::string written = jsonText(*parsed, keys);
    // "{}" also stands for a value the writer cannot write (a number too large to be finite).
    if (written == "{}") continue;
    const std::optional<JsonValue> back = parseJson(bytesOf(written));
    FUZZ_CHECK(back.has_value());
    // Sorted text reads back in sorted order: the same content, compared without key order.
    FUZZ_CHECK(keys == JsonKeys::insertion ? *back == *parsed
                                           : nlohmann::json(*back) == nlohmann::json(*parsed));
    // Equal content, equal bytes: writing the value read back gives the same text.
    FUZZ_CHECK(jsonText(*back, keys) == written);
  }
  return 0;
}
