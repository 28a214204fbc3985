#include "base/line_pace.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaranth {
namespace {

using std::chrono::milliseconds;

// A burst's last held line is said once its window is over, counting the others held before it;
// a new window begins with it.
TEST(LinePaceTest, FlushSaysTheLastHeldLineWhenItsWindowEnds) {
  LinePace pace;
  const MonoTime start{};
  EXPECT_FALSE(pace.heldUntil());
  for (int i = 0; i < 9; ++i) pace.pass("state " + std::to_string(i), start + milliseconds(i));
  ASSERT_EQ(pace.heldUntil(), start + LinePace::kQuiet);
  EXPECT_EQ(pace.flush(start + LinePace::kQuiet - milliseconds(1)), "") << "the window still runs";
  EXPECT_EQ(pace.flush(start + LinePace::kQuiet), "state 8 (3 more)");
  EXPECT_FALSE(pace.heldUntil());
  EXPECT_EQ(pace.flush(start + 2 * LinePace::kQuiet), "") << "nothing held";

  // The flushed line opened a window: four more pass in it, then lines are held again.
  const MonoTime later = start + LinePace::kQuiet;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pace.pass("x", later), "x");
  EXPECT_EQ(pace.pass("held", later), "");
  EXPECT_EQ(pace.flush(later + LinePace::kQuiet), "held");
}

// A line passing in a later window reports what was held instead, and nothing is left to flush.
TEST(LinePaceTest, ALaterLineTakesTheCountAndLeavesNothingToFlush) {
  LinePace pace;
  const MonoTime start{};
  for (int i = 0; i < 7; ++i) pace.pass("line", start);
  EXPECT_EQ(pace.pass("next", start + LinePace::kQuiet), "next (2 more)");
  EXPECT_FALSE(pace.heldUntil());
  EXPECT_EQ(pace.flush(start + 3 * LinePace::kQuiet), "");
}

}  // namespace
}  // namespace tessaranth
