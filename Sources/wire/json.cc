#include "wire/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "wire/utf8.h"

namespace tessaranth {

namespace {

// Writes one value; returns false as soon as something cannot be written, and the caller then
// drops the whole text.
class JsonWriter {
 public:
  JsonWriter(JsonKeys keys, JsonLayout layout)
      : keys_(keys), pretty_(layout == JsonLayout::pretty) {}

  bool write(const JsonValue& value, int depth) {
    using Type = JsonValue::value_t;
    switch (value.type()) {
      case Type::null:
        out_ += "null";
        return true;
      case Type::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        return true;
      case Type::number_integer:
        appendNumber(value.get<JsonValue::number_integer_t>());
        return true;
      case Type::number_unsigned:
        appendNumber(value.get<JsonValue::number_unsigned_t>());
        return true;
      case Type::number_float:
        return writeDouble(value.get<JsonValue::number_float_t>());
      case Type::string:
        return writeString(value.get_ref<const std::string&>());
      case Type::array:
        return writeArray(value, depth);
      case Type::object:
        return writeObject(value, depth);
      case Type::binary:
      case Type::discarded:
        return false;
    }
    return false;
  }

  std::string take() { return std::move(out_); }

 private:
  template <typename Number>
  void appendNumber(Number number) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
  }

  bool writeDouble(double number) {
    if (!std::isfinite(number)) return false;
    // Integral values inside the 64-bit range are written as integers (2.0 as 2, -0.0 as 0), so
    // a count kept as a double reads back as an integer on every peer. Larger ones keep the
    // shortest form, an exponent (1e+300), rather than hundreds of digits.
    if (number == std::trunc(number)) {
      if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
        appendNumber(static_cast<std::int64_t>(number));
        return true;
      }
      if (number >= 0 && number < 18446744073709551616.0) {
        appendNumber(static_cast<std::uint64_t>(number));
        return true;
      }
    }
    appendNumber(number);  // shortest decimal that reads back
    return true;
  }

  bool writeString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    while (!text.empty()) {
      const std::size_t length = utf8::sequenceLength(text);
      if (length == 0) return false;
      if (length > 1) {
        out_ += text.substr(0, length);
        text.remove_prefix(length);
        continue;
      }
      const char c = text.front();
      text.remove_prefix(1);
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '/':
          out_ += "\\/";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            out_ += "\\u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 0x0F];
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
    return true;
  }

  bool writeArray(const JsonValue& array, int depth) {
    if (depth >= kMaxJsonDepth) return false;
    out_ += '[';
    bool first = true;
    for (const JsonValue& element : array) {
      if (!first) out_ += ',';
      first = false;
      breakLine(depth + 1);
      if (!write(element, depth + 1)) return false;
    }
    if (!first) breakLine(depth);
    out_ += ']';
    return true;
  }

  bool writeObject(const JsonValue& object, int depth) {
    if (depth >= kMaxJsonDepth) return false;
    using Member = std::pair<const std::string*, const JsonValue*>;
    std::vector<Member> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
      members.emplace_back(&it.key(), &it.value());
    }
    if (keys_ == JsonKeys::sorted) {
      // std::string compares as unsigned bytes: byte-wise order of the UTF-8 keys.
      std::sort(members.begin(), members.end(),
                [](const Member& a, const Member& b) { return *a.first < *b.first; });
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, value] : members) {
      if (!first) out_ += ',';
      first = false;
      breakLine(depth + 1);
      if (!writeString(*key)) return false;
      out_ += pretty_ ? ": " : ":";
      if (!write(*value, depth + 1)) return false;
    }
    if (!first) breakLine(depth);
    out_ += '}';
    return true;
  }

  // In the pretty layout: a new line indented for `depth`.
  void breakLine(int depth) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  JsonKeys keys_;
  bool pretty_;
  std::string out_;
};

}  // namespace

std::string jsonText(const JsonValue& value, JsonKeys keys, JsonLayout layout) {
  JsonWriter writer(keys, layout);
  if (!writer.write(value, 0)) return "{}";
  return writer.take();
}

Bytes jsonData(const JsonValue& value) { return bytesOf(jsonText(value, JsonKeys::insertion)); }

Bytes jsonSortedData(const JsonValue& value) { return bytesOf(jsonText(value, JsonKeys::sorted)); }

std::optional<JsonValue> parseJson(ByteView text) {
  bool tooDeep = false;
  // The callback sees each container open at the depth of its parent (0 for the outermost).
  // Declining a container makes the parser skip it without building anything inside, and the
  // flag then refuses the whole text.
  const auto limit = [&tooDeep](int depth, nlohmann::detail::parse_event_t event, JsonValue&) {
    using Event = nlohmann::detail::parse_event_t;
    if ((event == Event::object_start || event == Event::array_start) &&
        depth >= kMaxJsonParseDepth) {
      tooDeep = true;
    }
    return !tooDeep;
  };
  JsonValue parsed = JsonValue::parse(text.begin(), text.end(), limit,
                                      /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (tooDeep || parsed.is_discarded()) return std::nullopt;
  return parsed;
}

JsonValue jsonObject(ByteView payload) {
  std::optional<JsonValue> parsed = parseJson(payload);
  if (!parsed || !parsed->is_object()) return JsonValue::object();
  return std::move(*parsed);
}

std::optional<double> finiteNumber(const JsonValue& value) {
  if (!value.is_number()) return std::nullopt;
  const double result = value.get<double>();
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

}  // namespace tessaranth
