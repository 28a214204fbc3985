#include "wire/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wire/json_limits.h"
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

// Builds a parsed value from nlohmann's reading events, keeping to the limits of parseJson. The
// elements of an array past its limit, with everything inside them, are read and dropped; nesting
// too deep or too many values stop the reading at once.
class BoundedBuilder {
 public:
  using number_integer_t = JsonValue::number_integer_t;
  using number_unsigned_t = JsonValue::number_unsigned_t;
  using number_float_t = JsonValue::number_float_t;
  using string_t = JsonValue::string_t;
  using binary_t = JsonValue::binary_t;

  bool null() { return scalar(JsonValue(nullptr)); }
  bool boolean(bool value) { return scalar(JsonValue(value)); }
  bool number_integer(number_integer_t value) { return scalar(JsonValue(value)); }
  bool number_unsigned(number_unsigned_t value) { return scalar(JsonValue(value)); }
  bool number_float(number_float_t value, const string_t&) { return scalar(JsonValue(value)); }
  bool string(string_t& value) { return scalar(JsonValue(std::move(value))); }
  bool binary(binary_t&) { return refuse(); }  // never produced by JSON text

  bool start_object(std::size_t) { return open(JsonValue::object()); }
  bool start_array(std::size_t) { return open(JsonValue::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    if (skipped_ == 0) frames_.back().key = std::move(key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return refuse();
  }

  bool refused() const { return refused_; }
  JsonValue take() { return std::move(root_); }

 private:
  // Objects look a repeated key up in a table from this many members on, so that a text of many
  // keys costs no more than its length.
  static constexpr std::size_t kIndexFrom = 16;

  struct Frame {
    JsonValue* value = nullptr;
    std::size_t elements = 0;  // of an array, the skipped ones included
    string_t key;              // of an object: the member whose value comes next
    std::unordered_map<std::string, std::size_t> index;  // of a large object
  };

  bool refuse() {
    refused_ = true;
    return false;
  }

  // Where the next value goes: nothing when it is dropped.
  JsonValue* slot() {
    if (frames_.empty()) return &root_;
    Frame& frame = frames_.back();
    if (frame.value->is_array()) {
      if (frame.elements++ >= kMaxJsonArrayElements) return nullptr;
      auto& elements = frame.value->get_ref<JsonValue::array_t&>();
      elements.emplace_back();
      return &elements.back();
    }
    return member(frame);
  }

  JsonValue* member(Frame& frame) {
    // The map's vector: its own operator[] and emplace look keys up, which the index does here.
    auto& members =
        static_cast<JsonValue::object_t::Container&>(frame.value->get_ref<JsonValue::object_t&>());
    if (members.size() < kIndexFrom) {
      for (auto& [name, value] : members) {
        if (name == frame.key) return &value;
      }
    } else {
      if (frame.index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) frame.index.emplace(members[i].first, i);
      }
      if (auto it = frame.index.find(frame.key); it != frame.index.end()) {
        return &members[it->second].second;
      }
      frame.index.emplace(frame.key, members.size());
    }
    members.emplace_back(std::move(frame.key), JsonValue());
    return &members.back().second;
  }

  bool counted() {
    if (++nodes_ > kMaxJsonNodes) return refuse();
    return true;
  }

  bool scalar(JsonValue value) {
    if (skipped_ > 0) return true;
    JsonValue* target = slot();
    if (!target) return true;
    if (!counted()) return false;
    *target = std::move(value);
    return true;
  }

  bool open(JsonValue empty) {
    // Containers open at the depth of their parent; the limit holds for dropped ones too.
    if (frames_.size() + skipped_ >= static_cast<std::size_t>(kMaxJsonParseDepth)) return refuse();
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    JsonValue* target = slot();
    if (!target) {
      skipped_ = 1;
      return true;
    }
    if (!counted()) return false;
    *target = std::move(empty);
    frames_.emplace_back().value = target;
    return true;
  }

  bool close() {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  JsonValue root_;
  // The containers being built, outermost first. Each points into its parent, which takes no
  // new member while a child is open, so the pointers stay valid.
  std::vector<Frame> frames_;
  std::size_t skipped_ = 0;  // depth inside a dropped element
  std::size_t nodes_ = 0;
  bool refused_ = false;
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
  BoundedBuilder builder;
  const bool parsed = JsonValue::sax_parse(text.begin(), text.end(), &builder,
                                           nlohmann::detail::input_format_t::json,
                                           /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || builder.refused()) return std::nullopt;
  return builder.take();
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
