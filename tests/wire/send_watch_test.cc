#include "wire/send_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace tessaranth {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One tick of the watchdog: this long after the previous one (or the start), with this much
// waiting in the transport's queue, this much taken by the network and not yet acknowledged, and
// this count of bytes acknowledged by the peer so far.
struct Tick {
  Duration gap;
  std::size_t pending;
  std::uint64_t unacknowledged;
  std::uint64_t acknowledged;
};

struct StuckCase {
  const char* name;
  std::vector<Tick> ticks;
  Duration stuckAfter;  // what the last tick reports
};

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class SendWatchTest : public ::testing::TestWithParam<StuckCase> {};

TEST_P(SendWatchTest, CountsOnlyTimeInWhichSomethingWaitedAndNothingWasAcknowledged) {
  SendWatch watch(seconds(1));
  MonoTime now{seconds(100)};
  watch.start(now, 1000);
  Duration stuck{};
  for (const Tick& tick : GetParam().ticks) {
    now += tick.gap;
    stuck = watch.tick(now, tick.pending, SendProgress{tick.acknowledged, tick.unacknowledged});
  }
  EXPECT_EQ(stuck, GetParam().stuckAfter);
}

std::vector<Tick> still(int count, std::size_t pending, std::uint64_t unacknowledged,
                        std::uint64_t acknowledged) {
  return std::vector<Tick>(static_cast<std::size_t>(count),
                           Tick{seconds(1), pending, unacknowledged, acknowledged});
}

// A 6 MB picture to a phone that reads 10 kB a second: the socket holds 4 MB unacknowledged and
// takes nothing more for minutes, while the peer acknowledges 10 kB of it every second.
std::vector<Tick> trickling(int count) {
  std::vector<Tick> ticks;
  for (int i = 1; i <= count; ++i) {
    const auto acknowledged = static_cast<std::uint64_t>(i) * 10'000u;
    ticks.push_back({seconds(1), 2'000'000, 4'000'000 - acknowledged, 1000 + acknowledged});
  }
  return ticks;
}

std::vector<Tick> joined(std::vector<Tick> first, const std::vector<Tick>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, SendWatchTest,
    ::testing::Values(
        // A peer that is sent nothing is never stuck, however long it acknowledges nothing.
        StuckCase{"nothingWaits", still(30, 0, 0, 1000), Duration::zero()},
        StuckCase{"somethingWaitsAndNothingIsAcknowledged", still(9, 99, 0, 1000), seconds(9)},
        // The socket took everything and none of it is acknowledged: that waits too.
        StuckCase{"onlyTheNetworkHoldsIt", still(9, 0, 4'000'000, 1000), seconds(9)},
        StuckCase{"aSlowPeerAcknowledgingAllAlong", trickling(60), Duration::zero()},
        StuckCase{"stoppedAcknowledgingPartWay",
                  joined(trickling(5), still(4, 2'000'000, 3'950'000, 51'000)), seconds(4)},
        // The backlog emptied, and what was sent later waits: counted from the empty look.
        StuckCase{
            "waitsAgainAfterAnEmptyLook",
            joined(joined(still(5, 99, 0, 1000), still(1, 0, 0, 1000)), still(3, 0, 33, 1000)),
            seconds(3)},
        // A tick 12 s late (the queue that looks at the acknowledgements could not run): only its
        // own interval is charged.
        StuckCase{"aLateTickChargesOneInterval",
                  joined(still(2, 99, 0, 1000), {{seconds(13), 99, 0, 1000}}), seconds(3)},
        // The same late tick while the network held bytes the peer never acknowledged: the kernel
        // counted its acknowledgements all along, so the whole wait is the peer's.
        StuckCase{"aLateTickWhileTheNetworkHeldBytesIsThePeers",
                  joined(still(2, 0, 4'000'000, 1000), {{seconds(13), 0, 4'000'000, 1000}}),
                  seconds(15)},
        StuckCase{
            "slightLatenessIsCharged", {{milliseconds(1400), 99, 0, 1000}}, milliseconds(1400)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaranth
