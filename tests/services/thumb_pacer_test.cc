// The token bucket behind the capture budget and each subscriber's picture pace.
#include "services/thumb_pacer.h"

#include <gtest/gtest.h>

#include "services/window_thumbs.h"

namespace tessaranth {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const MonoTime kStart = MonoTime() + seconds(1000);

TEST(ThumbPacerTest, TheFirstRefillFillsTheBucket) {
  ThumbPacer pacer;
  EXPECT_FALSE(pacer.used());
  EXPECT_TRUE(pacer.refill(kStart, 0, 262144));
  EXPECT_DOUBLE_EQ(pacer.tokens(), 262144);
  // Later refills add by the rate and stop at the capacity.
  pacer.spend(200000);
  EXPECT_TRUE(pacer.refill(kStart + milliseconds(10), 1'500'000, 262144));
  EXPECT_DOUBLE_EQ(pacer.tokens(), 62144 + 15000);
  EXPECT_TRUE(pacer.refill(kStart + seconds(10), 1'500'000, 262144));
  EXPECT_DOUBLE_EQ(pacer.tokens(), 262144);
}

TEST(ThumbPacerTest, ASpendBeyondTheBalanceGoesNegativeAndTheNextWaits) {
  ThumbPacer pacer;
  ASSERT_TRUE(pacer.refill(kStart, 400'000, 262144));
  pacer.spend(262144 - 100);
  ASSERT_TRUE(pacer.refill(kStart, 400'000, 262144)) << "100 bytes left";
  pacer.spend(40'100);
  EXPECT_EQ(pacer.tokens(), -40'000);
  EXPECT_FALSE(pacer.refill(kStart + milliseconds(100), 400'000, 262144)) << "back to 0";
  EXPECT_TRUE(pacer.refill(kStart + milliseconds(101), 400'000, 262144));
}

TEST(ThumbPacerTest, AClockThatWentBackAddsNothing) {
  ThumbPacer pacer;
  ASSERT_TRUE(pacer.refill(kStart, 2, 12));
  pacer.spend(12);
  EXPECT_FALSE(pacer.refill(kStart - seconds(5), 2, 12));
  EXPECT_EQ(pacer.tokens(), 0);
  // Measured from the last refill, wherever the clock stood then.
  EXPECT_TRUE(pacer.refill(kStart - seconds(4), 2, 12));
  EXPECT_EQ(pacer.tokens(), 2);
}

TEST(ThumbPacerTest, TheCaptureBudgetAllowsTwelveThenOneEveryHalfSecond) {
  ThumbPacer budget;
  auto take = [&](MonoTime at) {
    if (!budget.refill(at, WindowThumbs::kBudgetRate, WindowThumbs::kBudgetCapacity)) return false;
    budget.spend(1);
    return true;
  };
  int burst = 0;
  while (take(kStart)) ++burst;
  EXPECT_EQ(burst, 12);
  // Asked every 0.1 s for 5 s: one capture per 0.5 s.
  int later = 0;
  for (int tenth = 1; tenth <= 50; ++tenth) {
    if (take(kStart + milliseconds(100 * tenth))) ++later;
  }
  EXPECT_EQ(later, 10);
}

}  // namespace
}  // namespace tessaranth
