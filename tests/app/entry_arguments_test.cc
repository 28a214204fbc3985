/*
 * Checks how numbers and flags are read from a command line, without starting the program. Number
 * parsing is driven by a table that runs the same text through a narrow unsigned and a wider
 * signed type. The remaining tests build argument lists by hand, with the program name as first
 * element, and query flags, the values after them and pairing links.
 */
#include "app/entry_arguments.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tessaranth {
namespace {

TEST(ParseDecimal, FollowsTheCommandLineRules) {
  struct Case {
    const char* text;
    std::optional<int> asU8;
    std::optional<int> asI32;
  };
  // One sign is allowed and the whole text must be digits after it, so spaces, trailing letters
  // and hex are refused. Values out of range give nothing instead of wrapping: 256 fails as 8 bits
  // but is 256 as 32 bits. "-0" is 0 even for the unsigned type.
  const Case cases[] = {
      {"5", 5, 5},
      {"+5", 5, 5},
      {"-5", std::nullopt, -5},
      {"0", 0, 0},
      {"-0", 0, 0},
      {"255", 255, 255},
      {"256", std::nullopt, 256},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"5x", std::nullopt, std::nullopt},
      {"++5", std::nullopt, std::nullopt},
      {"+-5", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"2147483647", std::nullopt, 2147483647},
      {"2147483648", std::nullopt, std::nullopt},
      {"-2147483648", std::nullopt, -2147483647 - 1},
      {"-2147483649", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto u8 = parseDecimal<std::uint8_t>(c.text);
    auto i32 = parseDecimal<std::int32_t>(c.text);
    // Both results are widened to optional int so that they compare with the table's columns.
    EXPECT_EQ(u8 ? std::optional<int>(*u8) : std::nullopt, c.asU8) << '"' << c.text << '"';
    EXPECT_EQ(i32 ? std::optional<int>(*i32) : std::nullopt, c.asI32) << '"' << c.text << '"';
  }
  EXPECT_EQ(parseDecimal<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseDecimal<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(parseDecimal<std::uint32_t>("4294967296"), std::nullopt);
}

TEST(EntryArguments, OnlyTheFirstOccurrenceOfAFlagCounts) {
  EntryArguments args({"tessaranth", "--perform", "word", "--perform", "3"});
  EXPECT_TRUE(args.has("--perform"));
  EXPECT_EQ(args.argument("--perform"), "word");
  // The number counts from the flag's first occurrence, with 1 as the default: the flag is element
  // 1, so 3 reaches element 4, "3", and 4 runs past the end.
  EXPECT_EQ(args.argument("--perform", 3), "3");
  EXPECT_EQ(args.argument("--perform", 4), std::nullopt);
  EXPECT_EQ(args.rest("--perform"), (std::vector<std::string>{"word", "--perform", "3"}));
}

TEST(EntryArguments, FlagAsLastElementHasNoArguments) {
  EntryArguments args({"tessaranth", "--agent-context"});
  EXPECT_EQ(args.argument("--agent-context"), std::nullopt);
  EXPECT_TRUE(args.rest("--agent-context").empty());
  EXPECT_FALSE(args.has("--stats"));
  // The flag lookup includes the program name, unlike the link search below, which skips the first
  // element.
  EXPECT_TRUE(args.has("tessaranth"));
}

// The desktop starts "tessaranth %u" with a pairing link: no mode, but the link handed on.
TEST(EntryArguments, APairingLinkIsNoModeAndIsHandedOn) {
  const std::string link = "tessaranth://pair?v=1&id=00&n=Desk&p=52701&a=10.0.0.2&c=7K3MQ9XZ";
  struct Case {
    std::vector<std::string> elements;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"tessaranth", link}, link},
      {{"tessaranth", "tessaranth:"}, "tessaranth:"},
      {{"tessaranth", "--stats", link, "tessaranth:second"}, link},
      {{"tessaranth"}, std::nullopt},
      {{}, std::nullopt},
      // The program path is no argument; other schemes and spellings are no links.
      {{"tessaranth:program"}, std::nullopt},
      {{"tessaranth", "Tessaranth://pair"}, std::nullopt},
      {{"tessaranth", "https://example.invalid/tessaranth:"}, std::nullopt},
      {{"tessaranth", " tessaranth:x"}, std::nullopt},
  };
  // The message guards its index because some rows have fewer than two elements.
  for (const auto& c : cases) {
    const EntryArguments args(c.elements);
    EXPECT_EQ(args.pairingLink(), c.link) << (c.elements.size() > 1 ? c.elements[1] : "");
  }
  // A link can never pass for a flag.
  const EntryArguments args({"tessaranth", "tessaranth:--selftest"});
  // Flags match whole elements, so a flag's text inside a link is not found.
  EXPECT_FALSE(args.has("--selftest"));
}

}  // namespace
}  // namespace tessaranth
