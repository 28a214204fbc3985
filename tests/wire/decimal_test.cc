/*
 * Checks that parseDouble reads a number only when the whole text is one. A table covers the
 * accepted spellings and the refused ones, including spaces, units and NUL bytes. Two separate
 * tests cover NaN, which cannot be compared in the table, and views that end in the middle of a
 * longer text.
 */
#include "wire/decimal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tessaranth {
namespace {

struct DoubleCase {
  const char* name;
  std::string_view text;
  std::optional<double> expected;  // nothing: no number
};

class ParseDoubleTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(ParseDoubleTest, ReadsTheWholeWordOrNothing) {
  const DoubleCase& c = GetParam();
  const std::optional<double> read = parseDouble(c.text);
  // This stops the test on a mismatch, so the dereference below it never meets an empty optional.
  ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.name;
  if (c.expected) {
    // The finite values in the table, such as 412.5, are exact in binary, so no tolerance is
    // needed.
    EXPECT_EQ(*read, *c.expected) << c.name;
  }
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// "0x1p4" is 1 times 2 to the 4th, so 16. "1e999" is beyond the range of a double and gives
// infinity, not nothing. The NUL cases pass their length because a view made from a plain literal
// would end at the NUL, and the literal is split so that the 1 does not join the octal escape.
INSTANTIATE_TEST_SUITE_P(
    Words, ParseDoubleTest,
    ::testing::Values(DoubleCase{"integer", "300", 300}, DoubleCase{"fraction", "412.5", 412.5},
                      DoubleCase{"leading point", ".5", 0.5}, DoubleCase{"trailing point", "5.", 5},
                      DoubleCase{"negative", "-2.25", -2.25}, DoubleCase{"plus sign", "+7", 7},
                      DoubleCase{"exponent", "1e3", 1000}, DoubleCase{"hex float", "0x1p4", 16},
                      DoubleCase{"infinity", "inf", kInfinity},
                      DoubleCase{"negative infinity", "-Infinity", -kInfinity},
                      DoubleCase{"too large is infinite", "1e999", kInfinity},
                      // Nothing else around the number.
                      DoubleCase{"empty", "", std::nullopt},
                      DoubleCase{"leading space", " 5", std::nullopt},
                      DoubleCase{"leading tab", "\t5", std::nullopt},
                      DoubleCase{"leading line feed", "\n5", std::nullopt},
                      DoubleCase{"trailing space", "5 ", std::nullopt},
                      DoubleCase{"unit after it", "5ms", std::nullopt},
                      DoubleCase{"decimal comma", "412,5", std::nullopt},
                      DoubleCase{"two points", "1.2.3", std::nullopt},
                      DoubleCase{"sign alone", "-", std::nullopt},
                      DoubleCase{"word", "five", std::nullopt},
                      DoubleCase{"NUL inside",
                                 std::string_view("5\0"
                                                  "1",
                                                  3),
                                 std::nullopt},
                      DoubleCase{"NUL after", std::string_view("5\0", 2), std::nullopt}),
    [](const ::testing::TestParamInfo<DoubleCase>& info) {
      std::string name;
      for (const char* at = info.param.name; *at; ++at) {
        // Test names may not hold spaces, so "leading point" becomes "leadingpoint"; the names
        // must still differ after that. The cast is needed because isalnum is undefined for
        // negative values.
        if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
      }
      return name;
    });

TEST(ParseDoubleNaN, ReadsNotANumberAsANumberForTheCallerToRefuse) {
  const std::optional<double> read = parseDouble("nan");
  ASSERT_TRUE(read);
  // NaN is unequal even to itself, so it is tested with isnan.
  EXPECT_TRUE(std::isnan(*read));
}

TEST(ParseDoubleText, ReadsOnlyTheViewNotWhatFollowsIt) {
  // A view into a longer text: the digits after its end are not part of the number.
  const std::string_view text = "412.5x300";
  EXPECT_EQ(parseDouble(text.substr(0, 5)), 412.5);
  EXPECT_EQ(parseDouble(text.substr(6)), 300);
  // The view "412" is followed directly by ".5" in the text, so a parser that ran past its end
  // would return 412.5.
  EXPECT_EQ(parseDouble(text.substr(0, 3)), 412);
}

}  // namespace
}  // namespace tessaranth
