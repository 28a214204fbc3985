// The one parser of outside JSON and the one writer: any text parses or is refused (nesting
// deeper than the limit included) without harm, and whatever the writer writes of a parsed value
// parses back equal, in insertion and in sorted key order.

#include <algorithm>
#include <string>

#include "support/fuzz_check.h"
#include "wire/json.h"

using namespace tessaranth;

namespace {

int depthOf(const JsonValue& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depthOf(item));
  return deepest + 1;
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
