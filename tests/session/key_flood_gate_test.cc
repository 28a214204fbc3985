// A link's key records pass the flood gate while its backlog keeps up with them; once the backlog
// says they overflow the key pace, presses are dropped as they are read, each release with its
// press and never the release of a key that went down, until a second brings no more than the
// pace. Virtual time: the times are the test's.

#include "session/key_flood_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tessaranth::test {
namespace {

using Verdict = KeyFloodGate::Verdict;
using std::chrono::milliseconds;

struct Step {
  int atMs;
  std::uint16_t code;
  bool down;
  bool overflowing;
  Verdict verdict;
};

struct GateCase {
  const char* name;
  std::vector<Step> steps;
  std::optional<std::uint64_t> ended;  // the count told after the last step
};
void PrintTo(const GateCase& c, std::ostream* out) { *out << c.name; }

class KeyFloodGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(KeyFloodGateTest, DropsPressesOfAFloodWithTheirReleases) {
  const GateCase& c = GetParam();
  KeyFloodGate gate;
  const MonoTime start{};
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    EXPECT_EQ(gate.judge(step.code, step.down, start + milliseconds(step.atMs), step.overflowing),
              step.verdict)
        << "step " << i;
  }
  EXPECT_EQ(gate.takeEnded(), c.ended);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, KeyFloodGateTest,
    ::testing::Values(
        GateCase{"keysThatKeepUpAllGo",
                 {{0, 1, true, false, Verdict::apply},
                  {1, 1, false, false, Verdict::apply},
                  {2, 2, true, false, Verdict::apply},
                  {3, 2, false, false, Verdict::apply}},
                 std::nullopt},
        GateCase{"aFloodDropsAPressAndItsReleaseButNotAHeldKeysRelease",
                 {{0, 56, true, false, Verdict::apply},  // Shift goes down before the flood
                  {1, 1, true, true, Verdict::dropFirst},
                  {2, 1, false, false, Verdict::drop},
                  {3, 56, true, false, Verdict::drop},  // a repeat of the held Shift
                  {4, 56, false, false, Verdict::apply},
                  {5, 2, false, false, Verdict::apply}},  // a release never pressed: harmless
                 std::nullopt},
        GateCase{"aQuietSecondEndsTheFlood",
                 {{0, 1, true, true, Verdict::dropFirst},
                  {1, 1, false, true, Verdict::drop},
                  {500, 1, true, false, Verdict::drop},
                  {1000, 1, true, false, Verdict::apply},
                  {1001, 1, false, false, Verdict::apply}},
                 3},
        GateCase{"keysThatStopEndTheFloodAtTheNextKey",
                 {{0, 1, true, true, Verdict::dropFirst}, {2500, 1, true, false, Verdict::apply}},
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

// While the keys keep coming faster than the pace, the flood goes on whatever the backlog says
// meanwhile: the backlog empties as soon as nothing reaches it.
TEST(KeyFloodGate, AFloodLastsWhileTheKeysComeFasterThanThePace) {
  KeyFloodGate gate;
  const MonoTime start{};
  ASSERT_EQ(gate.judge(1, true, start, true), Verdict::dropFirst);
  const std::size_t perSecond = 2 * KeyFloodGate::kPaceRecords;
  std::size_t applied = 0;
  for (std::size_t i = 1; i < 5 * perSecond; ++i) {
    const auto at =
        start + std::chrono::microseconds(1'000'000 / static_cast<long long>(perSecond)) *
                    static_cast<long long>(i);
    if (gate.judge(1, i % 2 == 0, at, false) == Verdict::apply) ++applied;
  }
  EXPECT_EQ(applied, 0u);
  EXPECT_TRUE(gate.flooding());
  EXPECT_EQ(gate.takeEnded(), std::nullopt);
}

}  // namespace
}  // namespace tessaranth::test
