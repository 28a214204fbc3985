#include "host/source_penalties.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

const MonoTime kStart{std::chrono::hours(1)};
constexpr const char* kStranger = "192.168.1.66";

// Strikes against one source at the offsets given, and what the table says at `at`.
struct WaitCase {
  const char* label;
  std::vector<Duration> strikes;  // offsets from kStart
  Duration at;
  std::optional<Duration> waiting;
  std::size_t left;  // strikes left at `at`
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.label; }

class Waits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(Waits, AfterTheStrikes) {
  const WaitCase& c = GetParam();
  SourcePenalties penalties;
  for (const Duration offset : c.strikes) penalties.strike(kStranger, kStart + offset);
  EXPECT_EQ(penalties.waiting(kStranger, kStart + c.at), c.waiting);
  EXPECT_EQ(penalties.strikes(kStranger, kStart + c.at), c.left);
  EXPECT_EQ(penalties.waiting("192.168.1.20", kStart + c.at), std::nullopt) << "another source";
}

std::vector<Duration> times(std::size_t count, Duration at = 0s) {
  return std::vector<Duration>(count, at);
}

INSTANTIATE_TEST_SUITE_P(
    SourcePenaltiesTest, Waits,
    ::testing::Values(
        WaitCase{"none", {}, 0s, std::nullopt, 0},
        // A paired device's one wrong key or lost handshake costs no wait.
        WaitCase{"one_strike_waits_not", times(1), 0s, std::nullopt, 1},
        WaitCase{"the_second_waits_a_second", times(2), 0s, 1s, 2},
        WaitCase{"over_after_its_second", times(2), 1s, std::nullopt, 2},
        WaitCase{"the_third_two", times(3), 0s, 2s, 3},
        WaitCase{"the_fifth_eight", times(5), 500ms, 7500ms, 5},
        WaitCase{"the_eighth_a_minute", times(8), 0s, 60s, 8},
        WaitCase{"never_longer_than_a_minute", times(40), 0s, 60s, 40},
        // Strikes while it waits: the wait only grows.
        WaitCase{"a_strike_while_waiting", {0s, 0s, 0s, 0s, 0s, 0s, 0s, 20s}, 30s, 50s, 8},
        // It wears off one strike per half minute of quiet, counted from the last strike.
        WaitCase{"wears_off", times(3), 30s, std::nullopt, 2},
        WaitCase{"wears_off_by_the_quiet_since_the_last", {0s, 0s, 25s}, 54s, std::nullopt, 3},
        WaitCase{"wears_off_whole", times(3), 90s, std::nullopt, 0},
        // Going on after some wore off: the wait is counted from what is left, plus this one.
        WaitCase{"back_after_some_wore_off", {0s, 0s, 0s, 0s, 100s}, 100s, 1s, 2}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.label; });

TEST(SourcePenaltiesTest, ASourceWhoseStrikesWoreOffIsForgotten) {
  SourcePenalties penalties;
  penalties.strike(kStranger, kStart);
  penalties.strike(kStranger, kStart);
  EXPECT_EQ(penalties.size(), 1u);
  EXPECT_EQ(penalties.strikes(kStranger, kStart + 60s), 0u);
  EXPECT_EQ(penalties.size(), 0u);
}

// The sources are the stranger's choice: the table stays bounded, and what it drops is the source
// with the fewest strikes left, longest quiet first, not the stranger that keeps going.
TEST(SourcePenaltiesTest, TheTableHoldsABoundedNumberOfSources) {
  SourcePenalties penalties;
  const std::string persistent = "10.9.9.9";
  for (int i = 0; i < 6; ++i) penalties.strike(persistent, kStart);
  const auto address = [](std::size_t i) {
    return "fd00::" + std::to_string(i / 1000) + ":" + std::to_string(i % 1000) + "/64";
  };
  for (std::size_t i = 0; i < SourcePenalties::kMaxSources + 50; ++i) {
    penalties.strike(address(i), kStart + std::chrono::milliseconds(i));
  }
  EXPECT_EQ(penalties.size(), SourcePenalties::kMaxSources);
  EXPECT_EQ(penalties.strikes(persistent, kStart + 10s), 6u);
  EXPECT_EQ(penalties.strikes(address(0), kStart + 10s), 0u) << "the longest quiet went first";
  EXPECT_EQ(penalties.strikes(address(SourcePenalties::kMaxSources + 49), kStart + 10s), 1u);
}

}  // namespace
}  // namespace tessaranth::test
