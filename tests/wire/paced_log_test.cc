#include "wire/paced_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/line_pace.h"
#include "support/manual_queue.h"

namespace tessaranth {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One line given to the log: after `gap`, of `kind`.
struct Given {
  Duration gap;
  std::size_t kind;
};

// A peer's statistics requests as the service logs them: on (kind 0 "watching"), and off (kind 1
// "stopped watching", then kind 2 "sampling stopped").
std::vector<Given> watchRounds(const std::vector<std::pair<Duration, bool>>& requests) {
  std::vector<Given> given;
  for (const auto& [gap, on] : requests) {
    if (on) {
      given.push_back({gap, 0});
    } else {
      given.push_back({gap, 1});
      given.push_back({Duration::zero(), 2});
    }
  }
  return given;
}

// Lines of three kinds at gaps of 0 to 2 s, the same for a seed on every run.
std::vector<Given> shuffledLines(unsigned seed, int count) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> gapMs(0, 2000);
  std::uniform_int_distribution<std::size_t> kind(0, 2);
  std::vector<Given> given;
  for (int i = 0; i < count; ++i) {
    // Half the lines come at once after the one before, so bursts fill the windows.
    const int gap = random() % 2 == 0 ? 0 : gapMs(random);
    given.push_back({milliseconds(gap), kind(random)});
  }
  return given;
}

class PacedLogTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  test::ManualQueue queue{clock};
  std::vector<std::string> lines;
  std::optional<PacedLog> log{std::in_place, queue, 3,
                              [this](std::string_view line) { lines.emplace_back(line); }};

  // A line of each kind named in turn (kind 0 first), `count` times over: "<name> <round>".
  void rounds(int count, const std::vector<std::string>& names) {
    for (int round = 0; round < count; ++round) {
      for (std::size_t kind = 0; kind < names.size(); ++kind) {
        log->info(kind, names[kind] + " " + std::to_string(round));
      }
    }
  }
  std::vector<std::string> takeLines() { return std::exchange(lines, {}); }
};

// The held lines of several kinds go out together when their windows end, in the order they
// came: the log ends on the latest word whichever kind said it.
TEST_F(PacedLogTest, HeldLinesOfSeveralKindsAreWrittenInTheOrderTheyCame) {
  rounds(10, {"on", "off", "stopped"});
  log->info(0, "on last");
  EXPECT_EQ(takeLines().size(), 3u * LinePace::kBurst);
  queue.advance(LinePace::kQuiet);
  EXPECT_EQ(takeLines(),
            (std::vector<std::string>{"off 9 (4 more)", "stopped 9 (4 more)", "on last (5 more)"}));
  EXPECT_EQ(clock->pendingWakeups(), 0u) << "nothing is held";
}

// A window that ends takes out the lines other kinds held before its own, though their windows
// run on: the log never ends on an older word. Their windows keep pacing them.
TEST_F(PacedLogTest, AWindowThatEndsTakesOutTheOlderLinesOfOtherKindsFirst) {
  rounds(LinePace::kBurst, {"a"});
  queue.advance(seconds(1));
  for (int i = 0; i < LinePace::kBurst; ++i) log->info(1, "b " + std::to_string(i));
  EXPECT_EQ(takeLines().size(), 2u * LinePace::kBurst);
  queue.advance(seconds(1));
  log->info(1, "b held");
  queue.advance(seconds(1));
  log->info(0, "a held");
  queue.advance(seconds(2));  // the end of a's window
  EXPECT_EQ(takeLines(), (std::vector<std::string>{"b held", "a held"}));
  log->info(1, "b after");
  EXPECT_EQ(takeLines(), std::vector<std::string>{}) << "b's window still runs";
  queue.advance(seconds(1));
  EXPECT_EQ(takeLines(), std::vector<std::string>{"b after"});
}

// An owner that goes inside a window still writes what it held, in order, and leaves no timer.
TEST_F(PacedLogTest, WhatIsHeldIsWrittenWhenTheLogGoes) {
  rounds(LinePace::kBurst + 3, {"on", "off"});
  EXPECT_EQ(takeLines().size(), 2u * LinePace::kBurst);
  log.reset();
  EXPECT_EQ(takeLines(), (std::vector<std::string>{"on 7 (2 more)", "off 7 (2 more)"}));
  queue.advance(LinePace::kQuiet);
  EXPECT_EQ(takeLines(), std::vector<std::string>{});
  EXPECT_EQ(clock->pendingWakeups(), 0u);
}

// A line that passes its pace comes after what the other kinds held before it, whenever their
// windows end: whatever the timing, the lines reach the log in the order they were given, and the
// log ends on the last of them.
TEST_F(PacedLogTest, TheLinesReachTheLogInTheOrderGivenForAnyTiming) {
  const Duration ms100 = milliseconds(100);
  struct Case {
    std::string name;
    std::vector<Given> given;
  };
  // `rounds` quick on-and-off rounds, each 100 ms after the one before.
  const auto quickRounds = [&](int rounds) {
    std::vector<std::pair<Duration, bool>> requests;
    for (int round = 0; round < rounds; ++round) {
      requests.push_back({ms100, true});
      requests.push_back({Duration::zero(), false});
    }
    return requests;
  };
  const auto joined = [](std::vector<std::pair<Duration, bool>> first,
                         const std::vector<std::pair<Duration, bool>>& middle,
                         const std::vector<std::pair<Duration, bool>>& last) {
    first.insert(first.end(), middle.begin(), middle.end());
    first.insert(first.end(), last.begin(), last.end());
    return first;
  };
  std::vector<Case> cases = {
      // On at 0 s, off at 3 s, five quick rounds from 3.1 s to 3.5 s, on at 6 s.
      {"quick rounds, then on", watchRounds(joined({{seconds(0), true}, {seconds(3), false}},
                                                   quickRounds(5), {{milliseconds(2500), true}}))},
      // The same rounds at once, and an off once the watching window is over.
      {"a burst, then off",
       watchRounds(joined({{seconds(0), true}, {Duration::zero(), false}}, quickRounds(5),
                          {{ms100, true}, {seconds(5), false}}))},
  };
  for (unsigned seed = 1; seed <= 20; ++seed) {
    cases.push_back({"shuffled " + std::to_string(seed), shuffledLines(seed, 80)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.emplace(queue, 3, [this](std::string_view line) { lines.emplace_back(line); });
    for (std::size_t number = 0; number < c.given.size(); ++number) {
      queue.advance(c.given[number].gap);
      log->info(c.given[number].kind, std::to_string(number));
    }
    queue.advance(seconds(8));  // every window that holds a line has ended
    log.reset();
    const std::vector<std::string> written = takeLines();
    ASSERT_FALSE(written.empty());
    // A line's number, without the " (N more)" of those held before it.
    std::vector<std::size_t> numbers;
    for (const std::string& line : written) numbers.push_back(std::stoul(line));
    for (std::size_t i = 1; i < numbers.size(); ++i) {
      EXPECT_LT(numbers[i - 1], numbers[i]) << "line " << written[i] << " after " << written[i - 1];
    }
    EXPECT_EQ(numbers.back(), c.given.size() - 1) << "the log ends on an older line";
  }
}

// A line that passes takes out the older held lines of the other kinds without ending their
// windows: what they say next is still held until then.
TEST_F(PacedLogTest, APassingLineTakesOutOlderHeldLinesWhoseWindowsGoOn) {
  rounds(LinePace::kBurst + 2, {"off"});
  EXPECT_EQ(takeLines().size(), std::size_t{LinePace::kBurst});
  queue.advance(seconds(1));
  log->info(1, "on");
  EXPECT_EQ(takeLines(), (std::vector<std::string>{"off 6 (1 more)", "on"}));
  log->info(0, "off again");
  EXPECT_EQ(takeLines(), std::vector<std::string>{}) << "off's window still runs";
  queue.advance(seconds(4));
  EXPECT_EQ(takeLines(), std::vector<std::string>{"off again"});
  queue.advance(LinePace::kQuiet);
  EXPECT_EQ(clock->pendingWakeups(), 0u) << "nothing is held";
}

}  // namespace
}  // namespace tessaranth
