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
// waiting to be sent and this count of bytes taken by the network so far.
struct Tick {
  Duration gap;
  std::size_t pending;
  std::uint64_t sent;
};

struct StuckCase {
  const char* name;
  std::vector<Tick> ticks;
  Duration stuckAfter;  // what the last tick reports
};

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class SendWatchTest : public ::testing::TestWithParam<StuckCase> {};

TEST_P(SendWatchTest, CountsOnlyTimeInWhichSomethingWaitedAndNothingLeft) {
  SendWatch watch(seconds(1));
  MonoTime now{seconds(100)};
  watch.start(now, 1000);
  Duration stuck{};
  for (const Tick& tick : GetParam().ticks) {
    now += tick.gap;
    stuck = watch.tick(now, tick.pending, tick.sent);
  }
  EXPECT_EQ(stuck, GetParam().stuckAfter);
}

std::vector<Tick> still(int count, std::size_t pending, std::uint64_t sent) {
  return std::vector<Tick>(static_cast<std::size_t>(count), Tick{seconds(1), pending, sent});
}

// A 16 MB frame leaving at 1 MB a second: it waits whole all along.
std::vector<Tick> trickling(int count) {
  std::vector<Tick> ticks;
  for (int i = 1; i <= count; ++i)
    ticks.push_back({seconds(1), 16'000'000, 1000u + i * 1'000'000u});
  return ticks;
}

std::vector<Tick> joined(std::vector<Tick> first, const std::vector<Tick>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, SendWatchTest,
    ::testing::Values(
        // A peer that is sent nothing is never stuck, however long it takes nothing.
        StuckCase{"nothingWaits", still(30, 0, 1000), Duration::zero()},
        StuckCase{"somethingWaitsAndNothingLeaves", still(9, 99, 1000), seconds(9)},
        StuckCase{"aLargeFrameLeavingSlowly", trickling(16), Duration::zero()},
        StuckCase{"stoppedLeavingPartWay", joined(trickling(5), still(4, 16'000'000, 5'001'000)),
                  seconds(4)},
        // The backlog emptied, and what was sent later waits: counted from the empty look.
        StuckCase{"waitsAgainAfterAnEmptyLook",
                  joined(joined(still(5, 99, 1000), still(1, 0, 1099)), still(3, 33, 1099)),
                  seconds(3)},
        // A tick 12 s late (the queue that counts what leaves could not run): only its own
        // interval is charged.
        StuckCase{"aLateTickChargesOneInterval",
                  joined(still(2, 99, 1000), {{seconds(13), 99, 1000}}), seconds(3)},
        StuckCase{"slightLatenessIsCharged", {{milliseconds(1400), 99, 1000}}, milliseconds(1400)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaranth
