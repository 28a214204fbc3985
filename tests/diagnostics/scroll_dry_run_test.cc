// The scroll dry run in virtual time: the series' summaries and deviation, the hold's parsing,
// the records' path through the smoother to the report lines, the fling line and the bursts.

#include "diagnostics/scroll_dry_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/manual_queue.h"

namespace tessaranth::test {
namespace {

using Series = ScrollDryRun::Series;

// Pairs the two lists by index and walks the length of `times`, so `amounts` must be at least as
// long; entries past that would be left out.
Series series(const std::vector<double>& times, const std::vector<double>& amounts) {
  Series out;
  for (std::size_t i = 0; i < times.size(); ++i) out.append(times[i], amounts[i]);
  return out;
}

// Each test gets its own queue, and with it its own virtual clock, and its own list of lines. The
// dry run's callback captures the fixture, so a dry run must not outlive the test that made it; a
// local in the test body satisfies this.
class ScrollDryRunTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  std::vector<std::string> lines;

  // `burst` is the hold in seconds, the unit `burstFrom` returns, and the tests pass 0 for no
  // hold. Each reported line is copied into a string, because a view is good only as long as the
  // text behind it.
  std::unique_ptr<ScrollDryRun> make(double burst) {
    return std::make_unique<ScrollDryRun>(
        queue, burst, [this](std::string_view line) { lines.emplace_back(line); });
  }
  // Runs what is queued, then lets `ms` of virtual time pass.
  void wait(int ms) {
    // Work already queued runs before the clock moves, so a record received just before the wait
    // is handled at the time it came and not `ms` later.
    queue->runUntilIdle();
    queue->advance(std::chrono::milliseconds(ms));
  }
  std::vector<std::string> linesStarting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
};

TEST_F(ScrollDryRunTest, SummariesOfSeries) {
  struct Case {
    const char* what;
    Series values;
    const char* unit;
    std::string expected;
  };
  // Stamps run from 5.00 to 5.10 s. Starting away from zero shows that the span is taken from the
  // first entry: ten gaps of 10 ms make 100 ms.
  std::vector<double> elevenTimes;
  for (int i = 0; i < 11; ++i) elevenTimes.push_back(5 + i * 0.01);
  // The first entry adds to the points but has no gap before it, so it has no speed. The rate is
  // gaps over the span: 2 over 10.2 ms is 196 a second. The unevenness figures fit the mean step
  // between neighbouring speeds over the mean speed: amounts 2 and 4 over 0.5 ms each are speeds 4
  // and 8, so 4 / 6 = 0.67. The middle six speeds below give 1 / 1.5, again 0.67.
  const std::vector<Case> cases = {
      {"nothing", {}, "events", "0 events"},
      {"two records", series({1, 1.01}, {3, 4}), "records", "2 records"},
      {"coinciding stamps: the rate over 1 ms, every gap counted as 0.5 ms",
       series({1, 1, 1}, {1, 2, 4}), "events",
       "3 events, 7 points in 0 ms (2000 a second), gaps 0.0 ± 0.0 ms (longest 0), unevenness "
       "0.67"},
      {"a gap under 0.5 ms counts as 0.5 ms", series({0, 0.0002, 0.0102}, {1, 1, 2}), "records",
       "3 records, 4 points in 10 ms (196 a second), gaps 5.1 ± 6.9 ms (longest 10), unevenness "
       "1.64"},
      // Speeds 10, 10, 1, 2, 1, 2, 1, 2, 10, 10: two dropped at each end leave 1, 2, 1, 2, 1, 2.
      {"eleven entries: the middle six speeds",
       series(elevenTimes, {0, 100, 100, 10, 20, 10, 20, 10, 20, 100, 100}), "events",
       "11 events, 490 points in 100 ms (100 a second), gaps 10.0 ± 0.0 ms (longest 10), "
       "unevenness 0.67"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.values.summary(c.unit), c.expected) << c.what;
}

// The divisor is n - 1, so an empty list and a single value need their own answer of 0. For the
// eight values the mean is 5 and the squared deviations add up to 32, hence 32 / 7; dividing by n
// would give 2 instead of about 2.14.
TEST_F(ScrollDryRunTest, SampleStandardDeviation) {
  EXPECT_EQ(Series::sd({}), 0);
  EXPECT_EQ(Series::sd({5}), 0);
  EXPECT_NEAR(Series::sd({2, 4, 4, 4, 5, 5, 7, 9}), std::sqrt(32.0 / 7), 1e-12);
}

TEST_F(ScrollDryRunTest, TheHoldFromTheEnvironment) {
  struct Case {
    const char* value;
    double seconds;
    bool logged;
  };
  // Values are milliseconds, results seconds. Text that does not read as a number, zero and
  // negatives turn the hold off silently. A number that is not finite or lies above 10000 also
  // turns it off, but with one line logged; 10000 itself still counts.
  const std::vector<Case> cases = {
      {nullptr, 0, false},
      {"", 0, false},
      {"50", 0.05, false},
      {"12.5", 0.0125, false},
      {"abc", 0, false},
      {"50ms", 0, false},
      {"0", 0, false},
      {"-5", 0, false},
      {"inf", 0, true},
      {"nan", 0, true},
      {"10000", 10, false},
      {"10000.5", 0, true},
      // White space before the number is skipped, none after it is taken.
      {" \t50", 0.05, false},
      {"50 ", 0, false},
      {" ", 0, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    const double burst = ScrollDryRun::burstFrom(
        c.value, [&lines](std::string_view line) { lines.emplace_back(line); });
    EXPECT_DOUBLE_EQ(burst, c.seconds) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(lines.size(), c.logged ? 1u : 0u) << (c.value ? c.value : "(absent)");
  }
}

// The third argument is 1 for the record that opens the gesture, 2 for those that move and 3 for
// the one that ends it. Only the two moving records are counted as arrived. Two entries are too
// few for rates and gaps, so the count is followed directly by the semicolon.
TEST_F(ScrollDryRunTest, AGestureOfTwoRecordsReportsItsCount) {
  auto dryRun = make(0);
  dryRun->receive(0, 0, 1, 0);
  dryRun->receive(3, 4, 2, 0);
  dryRun->receive(0, 5, 2, 0);
  dryRun->receive(0, 0, 3, 0);
  EXPECT_TRUE(lines.empty());  // nothing runs before the queue does
  wait(1000);
  const auto reports = linesStarting("scroll dry run, gesture: ");
  ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(reports[0].starts_with("scroll dry run, gesture: arrived 2 records; posted "))
      << reports[0];
  // The smoother's settings as they stand at the report: it learns the records' rhythm.
  const std::size_t settings = reports[0].rfind(", each record spread over ");
  ASSERT_NE(settings, std::string::npos) << reports[0];
  int window = 0;
  int smoothing = 0;
  int consumed = 0;
  // `%n` stores how many characters were read and does not add to the result, so two conversions
  // are expected. If the closing " ms" were missing the result would still be 2, but `consumed`
  // would stay 0 and the length check below would fail. That check also rules out text after the
  // settings.
  EXPECT_EQ(std::sscanf(reports[0].c_str() + settings,
                        ", each record spread over %d ms, smoothed over %d ms%n", &window,
                        &smoothing, &consumed),
            2)
      << reports[0];
  EXPECT_EQ(settings + static_cast<std::size_t>(consumed), reports[0].size()) << reports[0];
}

TEST_F(ScrollDryRunTest, AFlingIsLoggedNotCountedAndGlides) {
  auto dryRun = make(0);
  dryRun->receive(0, 0, 1, 0);
  dryRun->receive(0, 2, 2, 0);
  dryRun->receive(0, 0, 3, 0);
  // The speed in the line is the length of the two components: 300 and 400 give 500.
  dryRun->receive(300, 400, 0, 4);
  wait(3000);
  EXPECT_EQ(linesStarting("scroll dry run: fling"),
            std::vector<std::string>{"scroll dry run: fling at 500 points/s, glided here"});
  const auto glides = linesStarting("scroll dry run, glide: ");
  ASSERT_EQ(glides.size(), 1u) << ::testing::PrintToString(lines);
  // The fling is no arrival; the glide's own events are posted.
  EXPECT_TRUE(glides[0].starts_with("scroll dry run, glide: arrived 0 records; posted "))
      << glides[0];
  // The prefix check above would also accept a glide that posted nothing, so that case is ruled
  // out here.
  EXPECT_EQ(glides[0].find("; posted 0 events"), std::string::npos) << glides[0];
}

TEST_F(ScrollDryRunTest, AHoldReleasesRecordsInBurstsAtItsMultiples) {
  auto dryRun = make(0.05);
  // The manual clock starts at a whole multiple of 50 ms: records at 0, 10 and 20 ms go at 50,
  // those at 60, 70 and 80 ms (and the end at 90) at 100.
  dryRun->receive(0, 0, 1, 0);
  for (int i = 0; i < 3; ++i) {
    dryRun->receive(0, 1, 2, 0);
    wait(10);
  }
  // The loop ends at 30 ms. Another 30 ms bring the clock to 60, past the release at 50, so the
  // next three records fall into the following hold.
  wait(30);
  for (int i = 0; i < 3; ++i) {
    dryRun->receive(0, 1, 2, 0);
    wait(10);
  }
  dryRun->receive(0, 0, 3, 0);
  wait(2000);
  const auto reports = linesStarting("scroll dry run, gesture: ");
  ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(lines);
  // Three arrivals at 50 ms and three at 100 ms leave gaps of 0, 0, 50, 0 and 0. Their mean is 10,
  // their sample deviation is the root of 2000 / 4, about 22.4, and five gaps in 50 ms are 100 a
  // second.
  EXPECT_TRUE(
      reports[0].starts_with("scroll dry run, gesture: arrived 6 records, 6 points in 50 "
                             "ms (100 a second), gaps 10.0 ± 22.4 ms (longest 50)"))
      << reports[0];
}

TEST_F(ScrollDryRunTest, WithoutAHoldRecordsArriveAsTheQueueRunsThem) {
  auto dryRun = make(0);
  dryRun->receive(0, 0, 1, 0);
  for (int i = 0; i < 4; ++i) {
    dryRun->receive(0, 2, 2, 0);
    wait(20);
  }
  // The end comes at 80 ms but is no arrival, so the span stays at 60 ms, from the first record at
  // 0 to the fourth. Three gaps in 60 ms are 50 a second.
  dryRun->receive(0, 0, 3, 0);
  wait(2000);
  const auto reports = linesStarting("scroll dry run, gesture: ");
  ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(reports[0].starts_with(
      "scroll dry run, gesture: arrived 4 records, 8 points in 60 ms (50 a second), gaps 20.0 ± "
      "0.0 ms (longest 20)"))
      << reports[0];
}

}  // namespace
}  // namespace tessaranth::test
