/*
 * Checks the conversions that turn any number into a given integer type without overflow.
 * Fractions are cut toward zero, values out of range stop at the nearest limit, and NaN becomes 0.
 * The JSON helpers apply the same rule to numbers, but give an empty optional for other kinds of
 * value and for members that are absent.
 */
#include "wire/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tessaranth {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs one table of edge cases for the integer type T, so each width and signedness meets the same
// rules with its own limits.
template <typename T>
void expectFloatingEdges() {
  using L = std::numeric_limits<T>;
  // For std::int8_t this is 128, one past the limit. For std::int64_t the maximum already rounds
  // up to 2^63 as a double and the added 1 is lost, but 2^63 is still out of range.
  const double maxPlusOne = static_cast<double>(L::max()) + 1.0;
  const double minMinusOne = static_cast<double>(L::min()) - 1.0;
  struct Case {
    double in;
    T out;
  };
  const Case cases[] = {
      {kNaN, 0},
      {-kNaN, 0},
      {kInf, L::max()},
      {-kInf, L::min()},
      {1e300, L::max()},
      {-1e300, L::min()},
      {maxPlusOne, L::max()},
      {minMinusOne, L::min()},
      {3.9, 3},
      {-0.5, 0},
      {-0.0, 0},
      {0.999, 0},
      {100.0, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturating<T>(c.in), c.out) << c.in << " into " << sizeof(T) << " bytes";
    // Narrowing to float may round onto the limit itself: -2147483649 becomes -2147483648, which
    // still gives the std::int32_t minimum.
    EXPECT_EQ(saturating<T>(static_cast<float>(c.in)), c.out) << "float " << c.in;
  }
  // The branch must be constexpr, because T{-3} does not compile for an unsigned T.
  if constexpr (L::is_signed) {
    EXPECT_EQ(saturating<T>(-3.9), T{-3});
  }
  // The largest double below the limit stays itself (for widths a double holds exactly).
  if constexpr (sizeof(T) < 8) {
    EXPECT_EQ(saturating<T>(static_cast<double>(L::max())), L::max());
    // Just inside the limit the fraction is cut, not rounded: 126.5 gives 126 for std::int8_t.
    EXPECT_EQ(saturating<T>(static_cast<double>(L::max()) - 0.5), L::max() - 1);
    EXPECT_EQ(saturating<T>(static_cast<double>(L::min())), L::min());
  }
}

TEST(Saturating, FromFloatingPointAtEachWidth) {
  expectFloatingEdges<std::int8_t>();
  expectFloatingEdges<std::uint8_t>();
  expectFloatingEdges<std::int16_t>();
  expectFloatingEdges<std::uint16_t>();
  expectFloatingEdges<std::int32_t>();
  expectFloatingEdges<std::uint32_t>();
  expectFloatingEdges<std::int64_t>();
  expectFloatingEdges<std::uint64_t>();
  // Near the 64-bit limits: 2^63 is out of range, the double just below it is not.
  EXPECT_EQ(saturating<std::int64_t>(9223372036854774784.0), 9223372036854774784);
  // This is 2^64 - 2048, the largest double below 2^64.
  EXPECT_EQ(saturating<std::uint64_t>(18446744073709549568.0), 18446744073709549568u);
}

// Integer sources mix signedness and width, where a plain comparison would go wrong: -1 converted
// to unsigned looks huge, yet it must give 0.
TEST(Saturating, FromIntegersIsExact) {
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating<std::uint8_t>(std::int64_t{-1}), 0);
  EXPECT_EQ(saturating<std::uint8_t>(300), 255);
  EXPECT_EQ(saturating<std::int8_t>(-300), -128);
  EXPECT_EQ(saturating<std::int64_t>(u64max), i64max);
  EXPECT_EQ(saturating<std::uint64_t>(i64min), 0u);
  EXPECT_EQ(saturating<std::uint64_t>(i64max), static_cast<std::uint64_t>(i64max));
  EXPECT_EQ(saturating<std::int32_t>(i64min), std::numeric_limits<std::int32_t>::min());
  // A detour through double would round this value up to 2^63 and lose the exact result.
  EXPECT_EQ(saturating<std::int64_t>(i64max - 1), i64max - 1);
  EXPECT_EQ(saturating<std::uint32_t>(std::uint64_t{4294967296}), 4294967295u);
}

// Each value is read at two types, so one input can fit the first and saturate in the second:
// 70000 stays as it is for std::int32_t and becomes 65535 for std::uint16_t. Text is not parsed,
// so "5" gives nothing.
TEST(JsonInteger, NumbersOfEveryKindSaturate) {
  struct Case {
    JsonValue value;
    std::optional<std::int32_t> asInt32;
    std::optional<std::uint16_t> asUInt16;
  };
  const Case cases[] = {
      {7, 7, 7},
      {-5, -5, 0},
      {2.7, 2, 2},
      {-2.7, -2, 0},
      {1e300, std::numeric_limits<std::int32_t>::max(), 65535},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int32_t>::max(), 65535},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int32_t>::min(), 0},
      {70000, 70000, 65535},
      {"5", std::nullopt, std::nullopt},
      {true, std::nullopt, std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
      {JsonValue::array({1}), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonInteger<std::int32_t>(c.value), c.asInt32) << c.value.dump();
    EXPECT_EQ(jsonInteger<std::uint16_t>(c.value), c.asUInt16) << c.value.dump();
  }
  // 64-bit values keep every digit.
  const auto big = std::numeric_limits<std::int64_t>::max() - 1;
  EXPECT_EQ(jsonInteger<std::int64_t>(JsonValue(big)), big);
}

TEST(JsonInteger, Members) {
  const JsonValue object = jsonObject(bytesOf(R"({"w":1920.0,"h":"tall","n":-1})"));
  EXPECT_EQ(jsonInteger<int>(object, "w"), 1920);
  EXPECT_EQ(jsonInteger<int>(object, "h"), std::nullopt);
  EXPECT_EQ(jsonInteger<int>(object, "missing"), std::nullopt);
  EXPECT_EQ(jsonInteger<unsigned>(object, "n"), 0u);
  // Looking up a member in a value that is not an object gives an empty optional, just like a
  // missing member.
  EXPECT_EQ(jsonInteger<int>(JsonValue::array({1}), "w"), std::nullopt);
}

}  // namespace
}  // namespace tessaranth
