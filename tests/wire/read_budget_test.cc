#include "wire/read_budget.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaranth {
namespace {

// Room is granted while it lasts; when it comes back, every waiter that fits now goes, in the
// order asked: a small record is not kept waiting behind a large one that cannot fit yet.
TEST(ReadBudget, GrantsEveryWaiterThatFitsInTheOrderAsked) {
  auto budget = ReadBudget::make(100, 100);
  std::vector<ReadBudget::Grant> granted;
  std::vector<int> order;
  std::vector<ReadBudget::Place> places;
  auto ask = [&](std::size_t bytes, const std::string& holder, int name) {
    auto taken = budget->take(bytes, holder, [&, name](ReadBudget::Grant grant) {
      order.push_back(name);
      granted.push_back(std::move(grant));
    });
    places.push_back(std::move(taken.place));
    return std::move(taken.grant);
  };

  std::optional<ReadBudget::Grant> first = ask(60, "a", 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes(), 60u);
  std::optional<ReadBudget::Grant> second = ask(30, "b", 1);
  ASSERT_TRUE(second);
  EXPECT_FALSE(ask(50, "c", 2));  // does not fit
  EXPECT_FALSE(ask(20, "d", 3));  // does not fit either, yet
  EXPECT_EQ(budget->waiting(), 2u);

  // 30 back: 40 free. The 50 cannot fit; the 20 behind it goes.
  second.reset();
  EXPECT_EQ(order, (std::vector<int>{3}));
  EXPECT_EQ(budget->used(), 80u);
  first.reset();
  EXPECT_EQ(order, (std::vector<int>{3, 2}));
  EXPECT_EQ(budget->used(), 70u);
  EXPECT_EQ(budget->waiting(), 0u);
  granted.clear();
  EXPECT_EQ(budget->used(), 0u);

  // More than the whole budget is the whole budget, once everything else has gone.
  auto all = ask(1000, "a", 4);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->bytes(), 100u);
}

// What one holder's links hold together is bounded: its second record waits, while another
// holder's record finds the room beside it.
TEST(ReadBudget, OneHolderHoldsAtMostItsBound) {
  auto budget = ReadBudget::make(100, 40);
  auto a1 = budget->take(30, "a", {});
  ASSERT_TRUE(a1.grant);
  std::optional<ReadBudget::Grant> a2;
  auto second = budget->take(30, "a", [&](ReadBudget::Grant grant) { a2 = std::move(grant); });
  EXPECT_FALSE(second.grant);
  EXPECT_EQ(budget->usedBy("a"), 30u);
  // Another holder's records fit beside, though one of "a" waits before them.
  auto b = budget->take(40, "b", {});
  ASSERT_TRUE(b.grant);
  auto c = budget->take(30, "c", {});
  ASSERT_TRUE(c.grant);
  EXPECT_EQ(budget->used(), 100u);
  // Room of another holder coming back does not lift a holder's own bound.
  b.grant.reset();
  EXPECT_FALSE(a2);
  a1.grant.reset();
  ASSERT_TRUE(a2);
  EXPECT_EQ(budget->usedBy("a"), 30u);
  // A holder's request over its bound is its bound.
  a2.reset();
  auto large = budget->take(1000, "a", {});
  ASSERT_TRUE(large.grant);
  EXPECT_EQ(large.grant->bytes(), 40u);
}

// A link that closed while it waited leaves the queue: it keeps no place, and the room goes to
// those still there.
TEST(ReadBudget, AWaiterThatLeavesKeepsNoPlace) {
  auto budget = ReadBudget::make(100, 100);
  auto held = budget->take(90, "a", {});
  ASSERT_TRUE(held.grant);
  bool goneGranted = false;
  auto gone = budget->take(60, "b", [&](ReadBudget::Grant) { goneGranted = true; });
  std::optional<ReadBudget::Grant> next;
  auto waiting = budget->take(50, "c", [&](ReadBudget::Grant grant) { next = std::move(grant); });
  EXPECT_EQ(budget->waiting(), 2u);
  gone.place = {};
  EXPECT_EQ(budget->waiting(), 1u);
  held.grant.reset();
  EXPECT_FALSE(goneGranted);
  ASSERT_TRUE(next);
  EXPECT_EQ(budget->used(), 50u);
}

// A waiter whose link has gone lets its room go on to the next one; grants given back on other
// threads leave the count right.
TEST(ReadBudget, RoomOfAWaiterThatHasGonePassesOn) {
  auto budget = ReadBudget::make(10, 10);
  auto held = budget->take(10, "a", {});
  ASSERT_TRUE(held.grant);
  std::optional<ReadBudget::Grant> next;
  auto first = budget->take(10, "b", [](ReadBudget::Grant) {});  // gone: lets it go
  auto second = budget->take(10, "c", [&](ReadBudget::Grant grant) { next = std::move(grant); });
  EXPECT_FALSE(first.grant);
  EXPECT_FALSE(second.grant);
  std::thread([&] { held.grant.reset(); }).join();
  ASSERT_TRUE(next);
  EXPECT_EQ(budget->used(), 10u);
  std::thread([&] { next.reset(); }).join();
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_EQ(budget->waiting(), 0u);
}

// The live holder's records find room whatever the others hold: it may use a reserve of one
// holder's bound beyond the budget, so it waits only for its own room. The others together
// still hold at most the whole budget, and everything held is at most the budget and the
// reserve.
TEST(ReadBudget, TheLiveHolderWaitsOnlyForItsOwnRoom) {
  auto budget = ReadBudget::make(100, 40);
  ASSERT_EQ(budget->liveBytes(), 40u);
  budget->setLive("live");
  // Hoarders beside it, each at its bound, and a third with what is left.
  auto a = budget->take(40, "a", {});
  auto b = budget->take(40, "b", {});
  auto c = budget->take(20, "c", {});
  ASSERT_TRUE(a.grant && b.grant && c.grant);
  std::optional<ReadBudget::Grant> beside;
  auto d = budget->take(10, "d", [&](ReadBudget::Grant grant) { beside = std::move(grant); });
  EXPECT_FALSE(d.grant);
  // The live holder's largest record is read at once, beside all of them.
  auto live = budget->take(40, "live", {});
  ASSERT_TRUE(live.grant);
  EXPECT_EQ(budget->used(), budget->bytes() + budget->liveBytes());
  // Its next waits for its own room only.
  std::optional<ReadBudget::Grant> liveNext;
  auto next =
      budget->take(5, "live", [&](ReadBudget::Grant grant) { liveNext = std::move(grant); });
  EXPECT_FALSE(next.grant);
  a.grant.reset();
  EXPECT_FALSE(beside);  // the live holder's room counts in the budget for the others
  EXPECT_FALSE(liveNext);
  live.grant.reset();
  ASSERT_TRUE(beside);
  ASSERT_TRUE(liveNext);
  EXPECT_EQ(budget->used(), 40u + 20u + 10u + 5u);
}

// A holder that becomes live gets its waiting record at once; one that is no longer live has no
// reserve; a holder that was never live clears nothing.
TEST(ReadBudget, TheReserveFollowsTheLiveHolder) {
  auto budget = ReadBudget::make(100, 40);
  budget->setLive("old");
  auto a = budget->take(40, "a", {});
  auto b = budget->take(40, "b", {});
  auto c = budget->take(20, "c", {});
  ASSERT_TRUE(a.grant && b.grant && c.grant);
  std::optional<ReadBudget::Grant> granted;
  auto waiting =
      budget->take(30, "new", [&](ReadBudget::Grant grant) { granted = std::move(grant); });
  ASSERT_FALSE(waiting.grant);
  budget->setLive("new");
  ASSERT_TRUE(granted);
  EXPECT_EQ(budget->usedBy("new"), 30u);
  budget->clearLive("old");  // another is live by now: nothing changes
  auto more = budget->take(10, "new", {});
  EXPECT_TRUE(more.grant);
  budget->clearLive("new");
  auto after = budget->take(1, "new", {});
  EXPECT_FALSE(after.grant);
}

}  // namespace
}  // namespace tessaranth
