#include "wire/silence_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace tessaranth {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One tick of the watchdog: this long after the previous one (or the start), with this count of
// the peer's bytes arrived so far (nothing: only whole frames count).
struct Tick {
  Duration gap;
  std::optional<std::uint64_t> arrived;
  ReadHoldState hold = {};
};

struct WatchCase {
  const char* name;
  std::vector<Tick> ticks;
  Duration silentAfter;  // what the last tick reports
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class SilenceWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(SilenceWatchTest, CountsOnlyTimeTheHostCouldLookAndNothingArrived) {
  SilenceWatch watch(seconds(1));
  MonoTime now{seconds(100)};
  watch.start(now, 500);
  Duration silent{};
  for (const Tick& tick : GetParam().ticks) {
    now += tick.gap;
    silent = watch.tick(now, tick.arrived, tick.hold);
  }
  EXPECT_EQ(silent, GetParam().silentAfter);
}

std::vector<Tick> onTime(int count, std::optional<std::uint64_t> arrived = std::nullopt,
                         ReadHoldState hold = {}) {
  return std::vector<Tick>(static_cast<std::size_t>(count), Tick{seconds(1), arrived, hold});
}

constexpr ReadHoldState kHeld{true, 1};
// Reading held once and let go since.
constexpr ReadHoldState kReleased{false, 1};

std::vector<Tick> joined(std::vector<Tick> first, const std::vector<Tick>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, SilenceWatchTest,
    ::testing::Values(
        WatchCase{"onTimeAndNothingArrives", onTime(9), seconds(9)},
        // Bytes read or waiting unread, as long as the count moves: the peer talks.
        WatchCase{"bytesArriveAtTheLastTick", joined(onTime(8, 500), {{seconds(1), 620}}),
                  Duration::zero()},
        WatchCase{"bytesArrivedThreeTicksAgo",
                  joined(joined(onTime(5, 500), {{seconds(1), 900}}), onTime(3, 900)), seconds(3)},
        // The same bytes waiting at every tick are not news: a peer that stopped stays silent.
        WatchCase{"aStillCountIsSilence", onTime(9, 500), seconds(9)},
        // A tick 12 s late (the queue was busy): the host could not look, so only the tick's own
        // interval is the peer's.
        WatchCase{"aLateTickChargesOneInterval", {{seconds(13), std::nullopt}}, seconds(1)},
        WatchCase{"aLateTickAfterSilence",
                  joined(onTime(5), {{seconds(20), std::nullopt}, {seconds(1), std::nullopt}}),
                  seconds(7)},
        // The ticks that waited behind the late one run at once afterwards: nothing more is
        // charged for them.
        WatchCase{"theBurstBehindALateTick",
                  {{seconds(10), std::nullopt},
                   {milliseconds(0), std::nullopt},
                   {milliseconds(1), std::nullopt}},
                  seconds(1) + milliseconds(1)},
        // A little late, as ticks are on a busy machine: all of it is the peer's.
        WatchCase{
            "slightLatenessIsThePeers", {{milliseconds(1400), std::nullopt}}, milliseconds(1400)},
        // A peer silent before the host was held up is found silent as the watch goes on.
        WatchCase{"aSilentPeerReachesTheLimitAfterAStall",
                  joined(joined(onTime(3), {{seconds(30), std::nullopt}}), onTime(5)), seconds(9)},
        // While this end holds reading, what the peer sends may wait where it cannot be seen:
        // none of that time is the peer's, however long, nor the interval in which it ended.
        WatchCase{"aHoldChargesNothing", onTime(20, std::nullopt, kHeld), Duration::zero()},
        WatchCase{"silenceGoesOnAfterAHold",
                  joined(joined(onTime(3), onTime(12, std::nullopt, kHeld)),
                         onTime(3, std::nullopt, kReleased)),
                  seconds(5)},
        // A hold that began and ended between two looks still was one.
        WatchCase{"aHoldBetweenTwoLooks",
                  joined(joined(onTime(3), {{seconds(1), std::nullopt, kReleased}}),
                         onTime(2, std::nullopt, kReleased)),
                  seconds(5)},
        WatchCase{"aLateTickWhileHeld", joined(onTime(2), {{seconds(15), std::nullopt, kHeld}}),
                  seconds(2)}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame handed over restarts the silence whenever it comes, and the bytes read up to it are the
// base later ticks compare with: read bytes alone are no news, bytes waiting unread are.
TEST(SilenceWatch, AFrameIsHeardAndTheBytesReadUpToItAreTheNewBase) {
  SilenceWatch watch(seconds(1));
  const MonoTime start{seconds(100)};
  watch.start(start, 0);
  for (int second = 1; second <= 5; ++second) watch.tick(start + seconds(second), 0);
  watch.heard(start + milliseconds(5500), 300);
  EXPECT_EQ(watch.lastHeard(), start + milliseconds(5500));
  EXPECT_EQ(watch.tick(start + seconds(6), 300), milliseconds(500));
  EXPECT_EQ(watch.tick(start + seconds(7), 300), milliseconds(1500));
  EXPECT_EQ(watch.tick(start + seconds(8), 301), Duration::zero());
  watch.heard(start + milliseconds(8500), 350);
  EXPECT_EQ(watch.tick(start + seconds(9), 390), Duration::zero());
}

}  // namespace
}  // namespace tessaranth
