#include "wire/paced_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/line_pace.h"
#include "support/manual_queue.h"

namespace tessaranth {
namespace {

using std::chrono::seconds;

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

}  // namespace
}  // namespace tessaranth
