/*
 * Pins how devices take turns and share places for their files, and the lines that explain why one
 * gives way. The slice test passes made-up times to one scheduler whose state carries over, so the
 * order of its calls matters: begin starts a slice, workBegins may renew it, over and whyOver
 * judge it. The rules on places and the wording of the lines are called on the class itself,
 * without a scheduler.
 */
#include "files/turn_scheduler.h"

#include <gtest/gtest.h>

namespace tessaranth::test {
namespace {

constexpr MonoTime at(double s) { return MonoTime{} + seconds(s); }

// A slice runs 20 s from the turn's start, whatever the held device does meanwhile; its work
// beginning again renews it only while nobody waits behind it.
TEST(TurnSchedulerTest, ASliceRunsFromTheTurnAndIsRenewedOnlyWhileNobodyWaits) {
  TurnScheduler turns;
  turns.begin(at(100));
  EXPECT_FALSE(turns.over(at(119.9)));
  // A step does not lengthen the slice, which began at 100 and is over at exactly 120. It changes
  // the reason to sliceOver, unless whyOver is passed true.
  turns.stepped();
  EXPECT_TRUE(turns.over(at(120)));
  EXPECT_EQ(turns.whyOver(false), TurnScheduler::Why::sliceOver);
  EXPECT_EQ(turns.whyOver(true), TurnScheduler::Why::silent);

  turns.workBegins(at(130), true);
  EXPECT_TRUE(turns.over(at(130)));
  EXPECT_EQ(turns.sliceEnds(), at(120));
  // With nobody waiting, a new slice runs from 130 to 150. The earlier step no longer counts for
  // it, hence silent below.
  turns.workBegins(at(130), false);
  EXPECT_FALSE(turns.over(at(149.9)));
  EXPECT_EQ(turns.whyOver(false), TurnScheduler::Why::silent);

  turns.begin(at(200));
  EXPECT_FALSE(turns.steppedThisTurn());
  EXPECT_EQ(turns.sliceEnds(), at(220));
}

TEST(TurnSchedulerTest, PlacesAndAnswersFollowTheSlice) {
  // The limit is inclusive: 10 + 20 = 30 is already still, and awaitsAnswer turns false at that
  // same moment.
  EXPECT_FALSE(TurnScheduler::still(at(10), at(29.9)));
  EXPECT_TRUE(TurnScheduler::still(at(10), at(30)));
  EXPECT_EQ(TurnScheduler::stillAt(at(10)), at(30));
  EXPECT_TRUE(TurnScheduler::awaitsAnswer(at(10), at(29.9)));
  EXPECT_FALSE(TurnScheduler::awaitsAnswer(at(10), at(30)));

  const struct {
    std::size_t liveHolds;
    bool displaces;
    bool holdsKept;
  } places[] = {{0, true, false}, {6, true, false}, {7, false, false}, {8, false, true}};
  // Of 8 places one is kept from the live device: with 6 it may displace another to reach 7, with
  // 7 it may not, and with 8 it holds the kept one.
  for (const auto& c : places) {
    SCOPED_TRACE(c.liveHolds);
    EXPECT_EQ(TurnScheduler::liveMayDisplace(c.liveHolds, 8), c.displaces);
    EXPECT_EQ(TurnScheduler::liveHoldsKeptPlace(c.liveHolds, 8), c.holdsKept);
  }
  EXPECT_TRUE(TurnScheduler::liveMayTake(2, true));
  EXPECT_FALSE(TurnScheduler::liveMayTake(1, true));
  EXPECT_TRUE(TurnScheduler::liveMayTake(1, false));
  EXPECT_FALSE(TurnScheduler::liveMayTake(0, false));

  // A device beside with no place takes one from the device beside holding the most; one with
  // places takes one only while the shares even out, never to pass a place back and forth.
  const struct {
    std::size_t mine;
    std::size_t most;
    bool takes;
  } shares[] = {{0, 8, true},  {0, 1, true},  {1, 7, true},  {2, 4, true},
                {3, 4, false}, {4, 4, false}, {5, 3, false}, {0, 0, false}};
  // 2 beside 4 evens out to 3 and 3, so it takes; 3 beside 4 would become 4 and 3, which could be
  // reversed at once.
  for (const auto& c : shares) {
    SCOPED_TRACE(std::to_string(c.mine) + " beside " + std::to_string(c.most));
    EXPECT_EQ(TurnScheduler::takesFromMost(c.mine, c.most), c.takes);
  }
}

TEST(TurnSchedulerTest, TheLineSaysWhoGivesWayToWhomAndWhy) {
  using Why = TurnScheduler::Why;
  EXPECT_EQ(TurnScheduler::passLine("Laptop W", "Laptop V", Why::sliceOver),
            "files: Laptop W gives way to Laptop V: its 20 s turn is over; its files resume on "
            "its next turn");
  EXPECT_EQ(TurnScheduler::passLine("Laptop W", "Laptop V", Why::silent),
            "files: Laptop W gives way to Laptop V: it hasn't answered in its 20 s turn; its "
            "files resume on its next turn");
  EXPECT_EQ(TurnScheduler::passLine("Laptop W", "Viewer Y", Why::live),
            "files: Laptop W gives way to Viewer Y: Viewer Y is the live device; its files "
            "resume on its next turn");
}

TEST(TurnSchedulerTest, TheLineForAPlaceSaysWhoGaveItToWhomWhyAndWhereItResumes) {
  using Yield = TurnScheduler::Yield;
  const struct {
    Yield why;
    const char* reason;
  } cases[] = {
      {Yield::most, "it holds 5 of the 8 places"},
      {Yield::still, "a.bin hasn't moved in 20 s"},
      {Yield::live, "Laptop V is the live device"},
      {Yield::keptPlace, "it holds the place kept for the devices beside"},
  };
  for (const auto& c : cases) {
    // Each case passes the same counts and file name, but only the reason for most shows 5 and 8.
    EXPECT_EQ(TurnScheduler::yieldLine("Laptop U", "Laptop V", c.why, 5, 8, "a.bin", 2500, 9000),
              std::string("files: Laptop U gives way to Laptop V: ") + c.reason +
                  "; its a.bin resumes at 2500 of 9000 bytes on its next turn");
  }
}

}  // namespace
}  // namespace tessaranth::test
