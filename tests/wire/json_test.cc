#include "wire/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "wire/json_limits.h"

namespace tessaranth {
namespace {

TEST(JsonText, KeyOrderAsAsked) {
  JsonValue inner = JsonValue::object();
  inner["z"] = 1;
  inner["_"] = 2;
  JsonValue value = JsonValue::object();
  value["b"] = inner;
  value["a"] = JsonValue::array({true, nullptr, "x"});
  // Byte-wise order of the UTF-8 keys: upper case, "_", lower case, then non-ASCII.
  value["\xC3\xA9"] = 3;
  value["Z"] = 4;
  value["aa"] = 5;

  EXPECT_EQ(jsonText(value), R"({"b":{"z":1,"_":2},"a":[true,null,"x"],"é":3,"Z":4,"aa":5})");
  EXPECT_EQ(jsonText(value, JsonKeys::sorted),
            R"({"Z":4,"a":[true,null,"x"],"aa":5,"b":{"_":2,"z":1},"é":3})");
  EXPECT_EQ(stringOf(jsonData(value)), jsonText(value));
  EXPECT_EQ(stringOf(jsonSortedData(value)), jsonText(value, JsonKeys::sorted));
}

TEST(JsonText, PrettyLayoutIndentsAndKeepsTheCompactForm) {
  const JsonValue value = {{"b", {{"z", 1}, {"a", JsonValue::array({2.5, "x/y"})}}},
                           {"a", JsonValue::array()},
                           {"c", JsonValue::object()}};
  EXPECT_EQ(jsonText(value, JsonKeys::sorted, JsonLayout::pretty),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {\n"
            "    \"a\": [\n"
            "      2.5,\n"
            "      \"x\\/y\"\n"
            "    ],\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"c\": {}\n"
            "}");
  EXPECT_EQ(jsonText(value, JsonKeys::sorted), R"({"a":[],"b":{"a":[2.5,"x\/y"],"z":1},"c":{}})");
  EXPECT_EQ(jsonText(7, JsonKeys::sorted, JsonLayout::pretty), "7");
  // What cannot be written empties the pretty text too.
  EXPECT_EQ(jsonText({{"a", std::nan("")}}, JsonKeys::sorted, JsonLayout::pretty), "{}");
}

TEST(JsonText, Numbers) {
  struct Case {
    JsonValue value;
    std::string text;
  };
  const Case cases[] = {
      {2.0, "2"},
      {-3.0, "-3"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {1e-7, "1e-07"},
      {1e300, "1e+300"},
      {1e19, "10000000000000000000"},  // integral, inside the unsigned 64-bit range
      {3e20, "3e+20"},
      {9007199254740993.0, "9007199254740992"},  // the double's own value
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {0, "0"},
      {-17, "-17"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonText(c.value), c.text);
    // The text reads back as the same number.
    if (c.value.is_number_float()) {
      double back = 0;
      std::from_chars(c.text.data(), c.text.data() + c.text.size(), back);
      EXPECT_EQ(back, c.value.get<double>()) << c.text;
    }
  }
}

TEST(JsonText, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a/b", R"("a\/b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80", "\"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonText(c.in), c.out) << c.in;
    JsonValue object = {{"k/" + c.in, c.in}};
    const JsonValue back = jsonObject(jsonData(object));
    EXPECT_EQ(back, object) << c.in;
  }
}

TEST(JsonText, UnwritableValueGivesEmptyObject) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  JsonValue badKey = JsonValue::object();
  badKey["\xFF"] = 1;
  const JsonValue cases[] = {
      nan,
      JsonValue{{"a", 1}, {"b", {1, 2, -inf}}},
      JsonValue{{"ok", "fine"}, {"name", "bad \xC0\xAF"}},
      badKey,
      JsonValue::array({"\xED\xA0\x80"}),  // a surrogate
      JsonValue{{"title", "cut \xE2\x82"}},
      JsonValue{{"title", "\xF4\x90\x80\x80"}},  // above U+10FFFF
      JsonValue{{"list", {{{"name", "\x89PNG\r\n\x1A\n"}}}}},
      JsonValue{{"blob", JsonValue::binary({1, 2})}},
  };
  for (const JsonValue& value : cases) {
    EXPECT_EQ(jsonText(value), "{}");
    EXPECT_EQ(jsonText(value, JsonKeys::sorted), "{}");
  }
  EXPECT_EQ(jsonData(JsonValue{{"x", inf}}), bytesOf("{}"));
}

JsonValue nestedArrays(int depth) {
  JsonValue value = JsonValue::array();
  for (int i = 1; i < depth; ++i) value = JsonValue::array({std::move(value)});
  return value;
}

TEST(JsonText, NestingLimit) {
  EXPECT_EQ(jsonText(nestedArrays(kMaxJsonDepth)),
            std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'));
  EXPECT_EQ(jsonText(nestedArrays(kMaxJsonDepth + 1)), "{}");
}

std::string nestedText(int arrays) {
  return R"({"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + R"(,"y":0})";
}

// Outside JSON deeper than the limit is refused before anything deep is built: the 40 KB text
// below overflowed the stack when the parsed value was copied.
TEST(ParseJson, RefusesNestingDeeperThanTheLimit) {
  const int arrays = kMaxJsonParseDepth - 1;  // inside the outer object
  const auto atLimit = parseJson(bytesOf(nestedText(arrays)));
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(jsonText(*atLimit), nestedText(arrays));

  for (const std::string& text :
       {nestedText(arrays + 1), nestedText(20000), std::string(200000, '['),
        std::string(100, '{') + "\"a\":" + std::string(100, '}'),
        R"({"a":[{"b":)" + std::string(70, '[') + std::string(70, ']') + "}]}"}) {
    EXPECT_EQ(parseJson(bytesOf(text)), std::nullopt) << text.substr(0, 40);
    EXPECT_EQ(jsonObject(bytesOf(text)), JsonValue::object()) << text.substr(0, 40);
  }
}

TEST(ParseJson, ReadsAnyValueAndRefusesInvalidText) {
  EXPECT_EQ(parseJson(bytesOf("[1,\"a\"]")), JsonValue::array({1, "a"}));
  EXPECT_EQ(parseJson(bytesOf(" 42 ")), JsonValue(42));
  EXPECT_EQ(parseJson(bytesOf("null")), JsonValue());
  for (const char* text : {"", "{", "[1,]", "\xFF", "{\"a\":1} x", "/*c*/{}", "NaN"}) {
    EXPECT_EQ(parseJson(bytesOf(text)), std::nullopt) << text;
  }
}

TEST(JsonObject, AnythingButAnObjectIsEmpty) {
  const std::string cases[] = {
      "[1,2]",      "null",        "42",          "\"text\"",         "",
      "{",          "{\"a\":1} x", "\xFF\xFE",    "{\"a\":\"\xFF\"}", "{'a':1}",
      "{\"a\":1,}", "/*c*/{}",     "{\"a\":NaN}",
  };
  for (const std::string& text : cases) {
    const JsonValue value = jsonObject(bytesOf(text));
    EXPECT_TRUE(value.is_object()) << text;
    EXPECT_TRUE(value.empty()) << text;
  }
}

TEST(JsonObject, ParsesAnObjectInItsOrder) {
  const JsonValue value =
      jsonObject(bytesOf(R"( {"z":1,"a":[true,null],"m":{"k":"v\/w"},"n":1e2} )"));
  EXPECT_EQ(jsonText(value), R"({"z":1,"a":[true,null],"m":{"k":"v\/w"},"n":100})");
}

std::string numbersArray(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(i);
  return text + "]";
}

// A huge array costs its scanning only: the elements no reader looks at are not built, and
// what follows the array reads as usual.
TEST(ParseJson, KeepsTheFirstElementsOfALongArray) {
  const std::size_t cap = kMaxJsonArrayElements;
  const std::string dropped = R"([{"deep":[1,[2,{"x":"y"}]]},"s",null,[]])";
  std::string longList = "[" + numbersArray(cap).substr(1);
  longList.pop_back();
  longList += "," + dropped + "," + std::string(R"({"a":1})") + "]";

  const auto parsed = parseJson(bytesOf(R"({"have":)" + longList + R"(,"after":true})"));
  ASSERT_TRUE(parsed);
  const JsonValue& have = (*parsed)["have"];
  ASSERT_EQ(have.size(), cap);
  EXPECT_EQ(have.front(), 0);
  EXPECT_EQ(have.back(), cap - 1);
  EXPECT_EQ((*parsed)["after"], true);

  // Arrays inside arrays are each held to the limit; short ones read exactly as nlohmann does.
  const auto nested = parseJson(bytesOf("[" + numbersArray(cap + 3) + ",[1,2]]"));
  ASSERT_TRUE(nested);
  ASSERT_EQ(nested->size(), 2u);
  EXPECT_EQ((*nested)[0].size(), cap);
  EXPECT_EQ((*nested)[1], JsonValue::array({1, 2}));

  // A dropped element is still read as JSON: invalid or too deep text there refuses the whole.
  for (const std::string& tail :
       {std::string("[}]"),
        std::string(kMaxJsonParseDepth + 1, '[') + std::string(kMaxJsonParseDepth + 1, ']')}) {
    std::string text = numbersArray(cap + 1);
    text.insert(text.size() - 1, "," + tail);
    EXPECT_EQ(parseJson(bytesOf(text)), std::nullopt) << tail.substr(0, 10);
  }
}

// What stays within the limits reads exactly as nlohmann's own parser reads it, repeated keys
// included (the first place, the last value), also for an object large enough to be indexed.
TEST(ParseJson, ReadsWhatFitsAsTheLibraryDoes) {
  std::string manyKeys = "{";
  for (int i = 0; i < 300; ++i)
    manyKeys += "\"k" + std::to_string(i % 200) + "\":" + std::to_string(i) + ",";
  manyKeys += R"("k5":{"in":[1,{"k5":2}]}})";
  const std::string cases[] = {
      R"({"a":1,"b":[true,false,null],"a":{"c":"d"},"e":-1.5e3,"f":18446744073709551615})",
      R"([[],{},[[]],{"":""}," \u00e9\ud83d\ude00"])",
      R"({"x":{"y":{"x":1,"x":2}},"x":3})",
      manyKeys,
      numbersArray(kMaxJsonArrayElements),
  };
  for (const std::string& text : cases) {
    const auto parsed = parseJson(bytesOf(text));
    ASSERT_TRUE(parsed) << text.substr(0, 40);
    EXPECT_EQ(*parsed, JsonValue::parse(text)) << text.substr(0, 40);
    EXPECT_EQ(jsonText(*parsed), jsonText(JsonValue::parse(text))) << text.substr(0, 40);
  }
}

// A text that would build more values than any message holds is refused, however its values
// are spread: an object of many keys, arrays of arrays each within the element limit.
TEST(ParseJson, RefusesATextOfTooManyValues) {
  std::string keys = "{";
  for (std::size_t i = 0; i <= kMaxJsonNodes; ++i) keys += "\"" + std::to_string(i) + "\":0,";
  keys.back() = '}';
  const std::size_t lists = kMaxJsonNodes / kMaxJsonArrayElements + 1;
  std::string arrays = "[";
  for (std::size_t i = 0; i < lists; ++i)
    arrays += (i ? "," : "") + numbersArray(kMaxJsonArrayElements);
  arrays += "]";
  for (const std::string& text : {keys, arrays}) {
    EXPECT_EQ(parseJson(bytesOf(text)), std::nullopt) << text.substr(0, 40);
    EXPECT_EQ(jsonObject(bytesOf(text)), JsonValue::object()) << text.substr(0, 40);
  }
  // Just under the limit still reads.
  std::string under = "[";
  const std::size_t fewer = kMaxJsonNodes / (kMaxJsonArrayElements + 1) - 1;
  for (std::size_t i = 0; i < fewer; ++i)
    under += (i ? "," : "") + numbersArray(kMaxJsonArrayElements);
  under += "]";
  EXPECT_TRUE(parseJson(bytesOf(under)));
}

}  // namespace
}  // namespace tessaranth
