#include "wire/link_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tessaranth {
namespace {

using std::chrono::seconds;

// One second of a link, as the watchdog sees it at the tick that ends it.
struct Second {
  std::size_t pending;         // waiting in the link's own queue
  std::uint64_t acknowledged;  // bytes the peer acknowledged in this second
  std::uint64_t arrived = 0;   // bytes of the peer that reached this end in this second
  bool held = false;           // this end held reading the peer
  bool windowShut = false;     // the peer's TCP advertises no room
};

struct LinkCase {
  const char* name;
  std::vector<Second> seconds;
  // The tick at which the link is closed (1-based), 0 for never, and on which ground.
  int closedAt;
  LinkWatch::Ground ground;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkWatchTest : public ::testing::TestWithParam<LinkCase> {};

constexpr LinkWatch::Limits kLimits{.silent = seconds(6), .stuck = seconds(6)};

TEST_P(LinkWatchTest, ClosesOnTheGroundThatHoldsAndOnlyThen) {
  LinkWatch watch(seconds(1));
  MonoTime now{seconds(100)};
  watch.start(now);
  std::uint64_t acknowledged = 0;
  std::uint64_t arrived = 0;
  std::uint64_t stops = 0;
  int tick = 0;
  for (const Second& second : GetParam().seconds) {
    ++tick;
    now += seconds(1);
    acknowledged += second.acknowledged;
    arrived += second.arrived;
    if (second.held) ++stops;
    LinkWatch::Look look;
    look.arrived = arrived;
    look.hold = {second.held, stops};
    look.pending = second.pending;
    look.progress = {acknowledged, 0, second.windowShut};
    const LinkWatch::Verdict verdict = watch.tick(now, look, kLimits);
    if (verdict.closes()) {
      EXPECT_EQ(tick, GetParam().closedAt);
      EXPECT_EQ(verdict.ground, GetParam().ground);
      return;
    }
  }
  EXPECT_EQ(GetParam().closedAt, 0) << "never closed";
}

std::vector<Second> repeat(int count, Second second) {
  return std::vector<Second>(static_cast<std::size_t>(count), second);
}

// A picture of `size` bytes going to a peer that says nothing, 200 kB of it acknowledged each
// second, for `count` seconds.
std::vector<Second> pictureGoing(std::size_t size, int count) {
  std::vector<Second> seconds;
  for (int i = 1; i <= count; ++i) {
    seconds.push_back({size - static_cast<std::size_t>(i) * 200'000, 200'000});
  }
  return seconds;
}

// The same over a slow uplink whose acknowledgements come in steps as the far end's receive
// window opens: 6 kB every third second, nothing in between.
std::vector<Second> pictureGoingInSteps(std::size_t size, int count) {
  std::vector<Second> seconds;
  std::size_t left = size;
  for (int i = 1; i <= count; ++i) {
    const std::uint64_t step = i % 3 == 0 ? 6'000 : 0;
    left -= step;
    seconds.push_back({left, step});
  }
  return seconds;
}

std::vector<Second> then(std::vector<Second> first, const std::vector<Second>& next) {
  first.insert(first.end(), next.begin(), next.end());
  return first;
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkWatchTest,
    ::testing::Values(
        LinkCase{"quietAndNothingWaits", repeat(10, {0, 0}), 7, LinkWatch::Ground::silent},
        LinkCase{"talkingAndNothingWaits", repeat(30, {0, 0, 29}), 0, LinkWatch::Ground::none},
        // The peer's answers wait behind what this end sends it: not silent while that moves,
        // silent once all of it is through and it still says nothing.
        LinkCase{"answersWaitBehindOwnSends", pictureGoing(7'000'000, 30), 0,
                 LinkWatch::Ground::none},
        // Nor while it moves in steps with seconds of nothing between them.
        LinkCase{"answersWaitBehindOwnSendsAcknowledgedInSteps", pictureGoingInSteps(100'000, 40),
                 0, LinkWatch::Ground::none},
        // A slow link's far end with full buffers: its window stays shut for long after it
        // acknowledged some of the picture; held to the longer limit, stuck at its end.
        LinkCase{"drainsBehindAShutWindow",
                 then({{100'000, 0}, {94'000, 6'000}}, repeat(70, {94'000, 0, 0, false, true})), 63,
                 LinkWatch::Ground::stuck},
        // A shut window from the start is a peer that never took anything: stuck at 6 s.
        LinkCase{"aShutWindowFromTheStart", repeat(10, {1'000, 0, 0, false, true}), 7,
                 LinkWatch::Ground::stuck},
        // A peer that acknowledges each ping at once but never answers is silent all the same.
        LinkCase{"acknowledgesEachPingButNeverAnswers", repeat(10, {30, 30}), 7,
                 LinkWatch::Ground::silent},
        // Its first second and the one in which the last of the picture was acknowledged count.
        LinkCase{"silentOnceOwnSendsAreThrough",
                 then(pictureGoing(4'000'000, 20), repeat(10, {0, 0})), 25,
                 LinkWatch::Ground::silent},
        // What is sent waits and none of it is acknowledged: stuck, whether the peer talks or
        // this end holds reading it.
        LinkCase{"takesNothingWhileTalking", repeat(10, {1'000, 0, 29}), 7,
                 LinkWatch::Ground::stuck},
        LinkCase{"takesNothingWhileThisEndHoldsReading", repeat(10, {9'000'000, 0, 0, true}), 7,
                 LinkWatch::Ground::stuck},
        LinkCase{"quietWhileThisEndHoldsReadingAndItTakesSome",
                 repeat(30, {9'000'000, 10'000, 0, true}), 0, LinkWatch::Ground::none}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkWatchVerdict, SaysWhichGroundAndItsRealLimit) {
  LinkWatch::Verdict stuck{LinkWatch::Ground::stuck, seconds(8), 10};
  EXPECT_EQ(stuck.reason(), "stuck for 8s (nothing sent to it was acknowledged)");
  LinkWatch::Verdict silent{LinkWatch::Ground::silent, seconds(6), 0};
  EXPECT_EQ(silent.reason(), "silent for 6s");
}

}  // namespace
}  // namespace tessaranth
