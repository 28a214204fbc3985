// The statistics messages: the watch request's one byte, the bytes of the statistics object, and
// the choice of the busiest processes.

#include "stats/system_stats_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tessaranth::test {
namespace {

using Proc = SystemStatsWire::Proc;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One-line text of an object as it leaves the encoder with pretty printing off. Expected values
// below can then be plain strings, and a difference in key order or number format shows up as a
// text difference.
std::string compact(const JsonValue& object) {
  return stringOf(SystemStatsWire::encode(object, false));
}

// An empty payload counts as a watch, and so does {2, 0}: the zero there is the second byte, and
// bytes after the first have no say. {0, 1, 2} stops for the same reason.
TEST(SystemStatsWireTest, OnlyAFirstByteZeroStops) {
  EXPECT_TRUE(SystemStatsWire::watches(Bytes{}));
  EXPECT_TRUE(SystemStatsWire::watches(Bytes{1}));
  EXPECT_TRUE(SystemStatsWire::watches(Bytes{2, 0}));
  EXPECT_FALSE(SystemStatsWire::watches(Bytes{0}));
  EXPECT_FALSE(SystemStatsWire::watches(Bytes{0, 1, 2}));
}

TEST(SystemStatsWireTest, GoldenBytesWithSortedKeys) {
  // Keys go in as v, cpu, mac, and usage before cores, so the golden text can match only if the
  // encoder emits keys in sorted order at both levels.
  JsonValue object = JsonValue::object();
  object["v"] = 1;
  object["cpu"] = {{"usage", 12.3}, {"cores", {1.5, 99.9}}};
  object["mac"] = {{"name", "M"}};
  const std::string golden =
      R"({"cpu":{"cores":[1.5,99.9],"usage":12.3},"mac":{"name":"M"},"v":1})";
  EXPECT_EQ(compact(object), golden);
  EXPECT_EQ(SystemStatsWire::encode(object, false), SystemStatsWire::encode(object, false));
}

TEST(SystemStatsWireTest, NonFiniteNumbersAreZeroAndWholeNumbersHaveNoFraction) {
  // The bad numbers sit at the top level, in an array, in a nested object and in an array within
  // an array, so the replacement has to reach every depth. 1.0 and 2.0 come out as 1 and 2, while
  // 0.25 keeps its fraction.
  const JsonValue object = {
      {"a", kNaN},
      {"b", {1.0, -kInfinity, 0.25}},
      {"c", {{"d", kInfinity}, {"e", JsonValue::array({JsonValue::array({kNaN})})}}},
      {"f", 2.0},
      {"g", "text"},
      {"h", true}};
  EXPECT_EQ(compact(object),
            R"({"a":0,"b":[1,0,0.25],"c":{"d":0,"e":[[0]]},"f":2,"g":"text","h":true})");
}

TEST(SystemStatsWireTest, PrettyTextReadsBackAsTheCompactOne) {
  const JsonValue object = {{"v", 2},
                            {"mac", {{"name", "Desk / Lab"}, {"os", "Debian"}}},
                            {"cpu", {{"cores", {1.5, kNaN}}, {"levels", JsonValue::array()}}},
                            {"top", JsonValue::object()}};
  const Bytes pretty = SystemStatsWire::encode(object, true);
  const std::string text = stringOf(pretty);
  EXPECT_NE(text.find("\n  \"cpu\": {"), std::string::npos) << text;
  const auto back = parseJson(pretty);
  ASSERT_TRUE(back);
  // Both sides go through the compact encoder because the objects themselves differ: the source
  // still holds a NaN in cores, where the parsed text has 0. The empty array and empty object must
  // survive the round trip too.
  EXPECT_EQ(compact(*back), compact(object));
}

TEST(SystemStatsWireTest, EntryNamesAreMadePrintable) {
  // The invalid byte 0xFF and the newline, though valid UTF-8, each become U+FFFD, the bytes EF BF
  // BD. 12.345 is cut to one decimal, and the second figure, 7, does not appear in the entry.
  const JsonValue entry = SystemStatsWire::entry({42, 7, 12.345, 1024}, "bad\xFFname\n");
  EXPECT_EQ(compact({{"e", entry}}),
            "{\"e\":{\"cpu\":12.3,\"memory\":1024,\"name\":\"bad\xEF\xBF\xBDname\xEF\xBF\xBD\","
            "\"pid\":42}}");
  // A non-finite processor figure reads as 0.
  EXPECT_EQ(SystemStatsWire::entry({1, 0, kNaN, 0}, "a")["cpu"], 0.0);
}

TEST(SystemStatsWireTest, RoundingHalvesAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    double expected;
  };
  // 12.25 and 0.125 are exact in binary, so these are true ties: 122.5 tenths go to 123 and 12.5
  // hundredths to 13. The largest double gives 0 like the infinities, since ten times it no longer
  // fits in a double.
  for (const Case& c : std::vector<Case>{{12.25, 1, 12.3},
                                         {-12.25, 1, -12.3},
                                         {0.125, 2, 0.13},
                                         {99.94, 1, 99.9},
                                         {kNaN, 1, 0},
                                         {kInfinity, 2, 0},
                                         {std::numeric_limits<double>::max(), 1, 0}}) {
    EXPECT_EQ(SystemStatsWire::rounded(c.value, c.decimals), c.expected) << c.value;
  }
}

std::vector<std::int32_t> pids(const std::vector<Proc>& procs) {
  std::vector<std::int32_t> out;
  for (const Proc& proc : procs) out.push_back(proc.pid);
  return out;
}

TEST(SystemStatsWireTest, TopOrdersByKeyThenPid) {
  // Pids 9 and 7 tie at 5.0 for the processor, so the lower pid comes first. By memory the order
  // is 900, 300, 200, 100, and a limit of 10 returns just the four there are.
  const std::vector<Proc> procs = {
      {9, 0, 5.0, 300}, {3, 0, 50.0, 100}, {7, 0, 5.0, 900}, {1, 0, 0.0, 200}};
  EXPECT_EQ(pids(SystemStatsWire::top(procs, &Proc::cpu, 3)), (std::vector<std::int32_t>{3, 7, 9}));
  EXPECT_EQ(pids(SystemStatsWire::top(procs, &Proc::memory, 2)), (std::vector<std::int32_t>{7, 9}));
  EXPECT_EQ(pids(SystemStatsWire::top(procs, &Proc::memory, 10)),
            (std::vector<std::int32_t>{7, 9, 1, 3}));
  EXPECT_TRUE(SystemStatsWire::top({}, &Proc::cpu, 5).empty());
}

TEST(SystemStatsWireTest, TopCountsANonFiniteFigureAsZero) {
  // A NaN among the figures would break std::sort's ordering; it ranks as 0 beside pid 1's 0.
  std::vector<Proc> procs = {
      {9, 0, 5.0, 0}, {4, 0, kNaN, 0}, {1, 0, 0.0, 0}, {6, 0, -kInfinity, 0}};
  // Every third i, from 0 to 39, gets a NaN: fourteen of them. The rest use i as their figure,
  // which brings the list to 44.
  for (int i = 0; i < 40; ++i) procs.push_back({100 + i, 0, i % 3 == 0 ? kNaN : 1.0 * i, 0});
  const auto top = SystemStatsWire::top(procs, &Proc::cpu, 44);
  // Must hold before the tail is taken, as end() - 19 needs that many elements. The tail is pid
  // 102 with 2.0, pid 101 with 1.0, then seventeen that rank as 0: pids 1, 4 and 6 and the
  // fourteen NaNs.
  ASSERT_EQ(top.size(), 44u);
  EXPECT_EQ(pids(std::vector<Proc>(top.end() - 19, top.end())),
            (std::vector<std::int32_t>{102, 101, 1, 4, 6, 100, 103, 106, 109, 112, 115, 118, 121,
                                       124, 127, 130, 133, 136, 139}))
      << "the NaN and infinite figures rank as 0, by pid";
  // Pids 139 and 136 carry NaN (i = 39 and 36), so the three largest figures are 38, 37 and 35.
  EXPECT_EQ(pids(SystemStatsWire::top(procs, &Proc::cpu, 3)),
            (std::vector<std::int32_t>{138, 137, 135}));
}

}  // namespace
}  // namespace tessaranth::test

namespace tessaranth::test {
namespace {

TEST(SystemStatsWireTest, WifiWordTables) {
  const std::optional<std::string> none;
  // Codes just outside the table, 0 and 4, and a negative one give no value instead of a default
  // word.
  const std::pair<int, std::optional<std::string>> bands[] = {
      {1, "2.4 GHz"}, {2, "5 GHz"}, {3, "6 GHz"}, {0, none}, {4, none}, {-1, none}};
  for (const auto& [code, text] : bands) EXPECT_EQ(SystemStatsWire::band(code), text) << code;

  // Each step doubles the width, from 20 for code 1 to 320 for code 5.
  const std::pair<int, std::optional<int>> widths[] = {
      {1, 20}, {2, 40}, {3, 80}, {4, 160}, {5, 320}, {0, std::nullopt}, {6, std::nullopt}};
  for (const auto& [code, mhz] : widths) EXPECT_EQ(SystemStatsWire::width(code), mhz) << code;

  const std::pair<int, std::optional<std::string>> phys[] = {{1, "802.11a"},
                                                             {2, "802.11b"},
                                                             {3, "802.11g"},
                                                             {4, "Wi-Fi 4 (802.11n)"},
                                                             {5, "Wi-Fi 5 (802.11ac)"},
                                                             {6, "Wi-Fi 6 (802.11ax)"},
                                                             {7, "Wi-Fi 7 (802.11be)"},
                                                             {0, none},
                                                             {8, none}};
  for (const auto& [code, text] : phys) EXPECT_EQ(SystemStatsWire::phy(code), text) << code;
}

}  // namespace
}  // namespace tessaranth::test
