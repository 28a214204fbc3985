#include "wire/read_budget.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tessaranth {
namespace {

// Room is granted while it lasts, then in the order it was asked for: a small frame does not
// overtake a large one that waits, and each grant given back passes its room on at once.
TEST(ReadBudget, GrantsRoomWhileItLastsThenInTheOrderAsked) {
  auto budget = ReadBudget::make(100);
  std::vector<ReadBudget::Grant> granted;
  std::vector<int> order;
  auto waiter = [&](int name) {
    return [&, name](ReadBudget::Grant grant) {
      order.push_back(name);
      granted.push_back(std::move(grant));
    };
  };

  std::optional<ReadBudget::Grant> first = budget->take(60, waiter(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes(), 60u);
  EXPECT_FALSE(budget->take(50, waiter(1)));  // does not fit
  EXPECT_FALSE(budget->take(10, waiter(2)));  // would fit, but waits behind the larger one
  EXPECT_EQ(budget->used(), 60u);
  EXPECT_EQ(budget->waiting(), 2u);

  first.reset();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(budget->used(), 60u);
  EXPECT_EQ(budget->waiting(), 0u);

  // More than the whole budget is the whole budget, once everything else has gone.
  EXPECT_FALSE(budget->take(1000, waiter(3)));
  std::vector<ReadBudget::Grant> held = std::move(granted);
  granted.clear();
  held.clear();
  ASSERT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(granted.front().bytes(), 100u);
  granted.clear();
  EXPECT_EQ(budget->used(), 0u);
}

// A waiter whose link has gone lets its room go on to the next one; grants given back on other
// threads leave the count right.
TEST(ReadBudget, RoomOfAWaiterThatHasGonePassesOn) {
  auto budget = ReadBudget::make(10);
  auto held = budget->take(10, {});
  ASSERT_TRUE(held);
  std::optional<ReadBudget::Grant> next;
  EXPECT_FALSE(budget->take(10, [](ReadBudget::Grant) {}));  // gone: lets it go
  EXPECT_FALSE(budget->take(10, [&](ReadBudget::Grant grant) { next = std::move(grant); }));
  std::thread([&] { held.reset(); }).join();
  ASSERT_TRUE(next);
  EXPECT_EQ(budget->used(), 10u);
  std::thread([&] { next.reset(); }).join();
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_EQ(budget->waiting(), 0u);
}

}  // namespace
}  // namespace tessaranth
