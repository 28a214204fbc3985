#include "session/scroll_smoother.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/manual_queue.h"

namespace tessaranth::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Out {
  int dx;
  int dy;
  int phase;
  int momentum;
  double at;  // seconds since the test began
  bool operator==(const Out& o) const {
    return dx == o.dx && dy == o.dy && phase == o.phase && momentum == o.momentum;
  }
};

void PrintTo(const Out& o, std::ostream* os) {
  *os << "(" << o.dx << ", " << o.dy << ", phase " << o.phase << ", momentum " << o.momentum
      << " at " << o.at << ")";
}

Out event(int dx, int dy, int phase, int momentum) { return Out{dx, dy, phase, momentum, 0}; }

// One scroll record at a time offset in seconds.
struct Record {
  double at;
  float dx;
  float dy;
  std::uint8_t phase;
  std::uint8_t momentum;
};

class ScrollSmootherTest : public ::testing::Test {
 protected:
  ScrollSmootherTest() {
    start = queue.clock().now();
    smoother = ScrollSmoother::make(
        queue, [this](std::int32_t dx, std::int32_t dy, std::uint8_t phase, std::uint8_t momentum) {
          out.push_back(Out{dx, dy, phase, momentum, elapsed()});
        });
  }

  double elapsed() const { return toSeconds(queue.clock().now() - start); }

  // Feeds the records at their times, then lets `settleTime` seconds pass.
  void play(const std::vector<Record>& records, double settleTime = 3) {
    for (const auto& r : records) {
      double wait = r.at - elapsed();
      if (wait > 0) queue.advance(seconds(wait));
      smoother->receive(r.dx, r.dy, r.phase, r.momentum);
    }
    queue.advance(seconds(settleTime));
  }

  ManualQueue queue;
  MonoTime start;
  std::shared_ptr<ScrollSmoother> smoother;
  std::vector<Out> out;
};

// A touch gesture: began, `count` changed records of (dx, dy) every `gap` seconds, ended.
std::vector<Record> touch(int count, double gap, float dx, float dy, int perArrival = 1) {
  std::vector<Record> records{{0, 0, 0, 1, 0}};
  for (int i = 0; i < count; ++i) {
    double at = 0.005 + (i / perArrival) * gap;
    records.push_back(Record{at, dx, dy, 2, 0});
  }
  records.push_back(Record{records.back().at + gap, 0, 0, 3, 0});
  return records;
}

TEST_F(ScrollSmootherTest, TouchGesturesKeepEveryPointBetweenBeganAndEnded) {
  struct Case {
    const char* name;
    std::vector<Record> records;
  };
  const Case cases[] = {
      {"steady at 60 per second", touch(30, 1.0 / 60, 0, 3.3f)},
      {"bursts of four every 1/30 s", touch(24, 1.0 / 30, 0, 7.7f, 4)},
      {"negative fractions on both axes", touch(15, 1.0 / 90, -0.7f, -1.3f)},
      {"slow and uneven", touch(12, 0.2, 5.55f, 0)},
      {"a single record", touch(1, 0.01, 0.6f, 0.4f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    play(c.records);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(), event(0, 0, 1, 0));
    EXPECT_EQ(out.back(), event(0, 0, 3, 0));
    double sentX = 0, sentY = 0;
    for (const auto& r : c.records) {
      if (r.phase == 2) {
        sentX += r.dx;
        sentY += r.dy;
      }
    }
    long sumX = 0, sumY = 0;
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
      EXPECT_EQ(out[i].phase, 2);
      EXPECT_EQ(out[i].momentum, 0);
      EXPECT_FALSE(out[i].dx == 0 && out[i].dy == 0);
      sumX += out[i].dx;
      sumY += out[i].dy;
    }
    EXPECT_EQ(sumX, std::lround(sentX));
    EXPECT_EQ(sumY, std::lround(sentY));
    EXPECT_FALSE(smoother->ticking());
  }
}

TEST_F(ScrollSmootherTest, TheSpreadingWindowFollowsThePeersRhythm) {
  // Even arrivals every 1/120 s: one record per tick needs no more than one tick's window.
  play(touch(60, 1.0 / 120, 0, 3), 0);
  EXPECT_NEAR(smoother->window, 1.0 / 120, 1e-9);
  EXPECT_NEAR(smoother->smoothing, 0.006, 1e-9);
  smoother->settle();
  // Bursts of four every 1/30 s: the gaps swing between 0 and 1/30 s, so each record is spread
  // over about three ticks and the speed is smoothed over a longer time.
  auto bursts = touch(60, 1.0 / 30, 0, 10, 4);
  for (auto& r : bursts) r.at += elapsed();
  play(bursts, 0);
  EXPECT_GT(smoother->window, 0.02);
  EXPECT_LT(smoother->window, 0.035);
  EXPECT_GT(smoother->smoothing, 0.015);
}

TEST_F(ScrollSmootherTest, BurstsAreReleasedInEvenStepsAtMostOncePerTick) {
  // Four records of 10 points arrive together every 1/30 s: 1200 points per second.
  play(touch(60, 1.0 / 30, 0, 10, 4), 0);
  // Once the rhythm is learned, every tick carries about a quarter of a burst.
  std::vector<int> steady;
  for (const auto& o : out) {
    if (o.at > 0.2 && o.at < 0.45) steady.push_back(o.dy);
  }
  ASSERT_GE(steady.size(), 25u);
  for (int dy : steady) {
    EXPECT_GE(dy, 7);
    EXPECT_LE(dy, 13);
  }
  // Changed events are paced by the timer: never two in one tick.
  std::vector<double> changedAt;
  for (const auto& o : out) {
    if (o.phase == 2) changedAt.push_back(o.at);
  }
  for (std::size_t i = 1; i < changedAt.size(); ++i) {
    EXPECT_GE(changedAt[i] - changedAt[i - 1], 1.0 / 120 - 1e-6) << "two events in one tick";
  }
}

TEST_F(ScrollSmootherTest, AFlingDuringTheGestureGlidesAfterItsEnd) {
  auto records = touch(10, 1.0 / 60, 0, 4);
  records.insert(records.end() - 1, Record{records.back().at - 0.001, 0, 1000, 0, 4});
  play(records);

  auto ended = std::find(out.begin(), out.end(), event(0, 0, 3, 0));
  ASSERT_NE(ended, out.end());
  std::vector<Out> glide(ended + 1, out.end());
  ASSERT_GE(glide.size(), 3u);
  EXPECT_EQ(glide.front().momentum, 1);
  EXPECT_EQ(glide.back(), event(0, 0, 0, 3));
  long distance = 0;
  for (std::size_t i = 0; i + 1 < glide.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(glide[i].momentum, 2);
    }
    EXPECT_EQ(glide[i].phase, 0);
    distance += glide[i].dy;
  }
  // v × 0.42 × (1 − e^(−t/0.42)) until the speed falls to 25: 0.42 × (1000 − 25).
  EXPECT_NEAR(distance, 0.42 * (1000 - 25), 12);
  // It stops once the speed has fallen below 25 points per second.
  EXPECT_NEAR(glide.back().at - glide.front().at, 0.42 * std::log(1000.0 / 25), 0.05);
  EXPECT_FALSE(smoother->ticking());
}

TEST_F(ScrollSmootherTest, PeerMomentumWhileEndingIsReleasedAfterTheEndAsOneRun) {
  auto records = touch(8, 1.0 / 60, 0, 6);
  double end = records.back().at;
  // The peer's own momentum arrives before our ended event has gone out.
  // 46.8 points in all: a lost fraction or a truncated remainder shows as 46.
  const float deltas[] = {9.25f, 9.5f, 9.75f, 9.2f, 9.1f};
  for (int i = 0; i < 5; ++i)
    records.push_back(Record{end + 0.001, 0, deltas[i], 0, std::uint8_t(i ? 2 : 1)});
  records.push_back(Record{end + 0.002, 0, 0, 0, 3});
  play(records);

  auto ended = std::find(out.begin(), out.end(), event(0, 0, 3, 0));
  ASSERT_NE(ended, out.end());
  std::vector<Out> momentum(ended + 1, out.end());
  ASSERT_GE(momentum.size(), 2u);
  EXPECT_EQ(momentum.front().momentum, 1);
  EXPECT_EQ(momentum.back(), event(0, 0, 0, 3));
  long sum = 0;
  for (std::size_t i = 0; i + 1 < momentum.size(); ++i) sum += momentum[i].dy;
  EXPECT_EQ(sum, 47);  // 46.8 rounded: no point lost
  EXPECT_LE(momentum[momentum.size() - 2].at - momentum.front().at, 0.12 + 2.0 / 120);
}

TEST_F(ScrollSmootherTest, StateMachineEdges) {
  struct Case {
    const char* name;
    std::vector<Record> records;
    double from;  // only output from this time on counts
    std::vector<Out> expectedPrefix;
  };
  const Case cases[] = {
      {"a changed record without began posts began first",
       {{0, 0, 5, 2, 0}},
       0,
       {event(0, 0, 1, 0)}},
      {"a momentum end while idle does nothing", {{0, 0, 0, 0, 3}}, 0, {}},
      {"an ended record while idle does nothing", {{0, 0, 0, 3, 0}}, 0, {}},
      {"a fling slower than 25 points per second posts nothing", {{0, 0, 20, 0, 4}}, 0, {}},
      {"a new touch during a glide ends the glide first",
       {{0, 0, 2000, 0, 4}, {0.105, 0, 0, 1, 0}},
       0.104,
       {event(0, 0, 0, 3), event(0, 0, 1, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    smoother->settle();
    out.clear();
    start = queue.clock().now();
    play(c.records, 0.05);
    std::vector<Out> counted;
    for (const auto& o : out) {
      if (o.at >= c.from) counted.push_back(o);
    }
    ASSERT_GE(counted.size(), c.expectedPrefix.size()) << ::testing::PrintToString(counted);
    EXPECT_TRUE(std::equal(c.expectedPrefix.begin(), c.expectedPrefix.end(), counted.begin()))
        << ::testing::PrintToString(counted);
    if (c.expectedPrefix.empty()) {
      EXPECT_THAT(out, IsEmpty());
    }
  }
}

TEST_F(ScrollSmootherTest, WheelNotchesPostAtOnceCarryingFractions) {
  struct Case {
    std::vector<float> dy;
    std::vector<int> posted;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{2.5f, 2.5f}, {2, 3}}, {{-2.5f, -2.5f}, {-2, -3}}, {{0.4f, 0.4f, 0.4f}, {0, 0, 1}},
      {{nan, 2.5f}, {2}},  // a broken record is dropped, not carried
      {{1e30f, 1.5f}, {1}},
  };
  for (const auto& c : cases) {
    smoother->settle();
    out.clear();
    for (float dy : c.dy) smoother->receive(0, dy, 0, 0);
    std::vector<int> posted;
    for (const auto& o : out) {
      EXPECT_EQ(o.phase, 0);
      EXPECT_EQ(o.momentum, 0);
      posted.push_back(o.dy);
    }
    EXPECT_EQ(posted, c.posted) << ::testing::PrintToString(c.dy);
    EXPECT_FALSE(smoother->ticking());
  }
}

}  // namespace
}  // namespace tessaranth::test
