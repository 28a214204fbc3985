/*
 * Checks the order in which apps are listed and the upkeep of the activation list that this order
 * reads. Sorting puts the front app first if it is listed, then the recently activated apps by
 * their place in that list, then the rest from newest to oldest launch. Touching moves a pid to
 * the head of such a list and cuts the list at a limit.
 */
#include "services/app_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaranth {
namespace {

struct Item {
  std::int32_t pid;
  std::optional<int> launched;
};

struct SortCase {
  const char* what;
  std::vector<Item> items;  // in the workspace's order
  std::optional<std::int32_t> front;
  std::vector<std::int32_t> recent;
  std::vector<std::int32_t> expected;
};

TEST(AppOrderTest, FrontThenRecentThenNewestLaunch) {
  // A = 1 launched first, B = 2, C = 3 launched last.
  const std::vector<Item> abc = {{1, 10}, {2, 20}, {3, 30}};
  // In the case with activations {1, 3, 1}, counting the last place of pid 1 would put it behind 3
  // and give {3, 1, 2}.
  for (const SortCase& c : std::vector<SortCase>{
           {"B in front, A activated before it", abc, 2, {2, 1}, {2, 1, 3}},
           {"no front, no activations: newest first", abc, std::nullopt, {}, {3, 2, 1}},
           {"the front app leads even when never activated", abc, 1, {3}, {1, 3, 2}},
           {"a front app that is not listed changes nothing", abc, 9, {2}, {2, 3, 1}},
           {"only a pid's first place in the activations counts",
            abc,
            std::nullopt,
            {1, 3, 1},
            {1, 3, 2}},
           {"equal launches keep the workspace's order",
            {{1, 5}, {2, 5}, {3, 5}},
            std::nullopt,
            {},
            {1, 2, 3}},
           {"an unknown launch is the oldest",
            {{1, std::nullopt}, {2, 1}, {3, std::nullopt}},
            std::nullopt,
            {},
            {2, 1, 3}},
       }) {
    const auto sorted = AppOrder::sorted(
        c.items, [](const Item& item) { return item.pid; },
        [](const Item& item) { return item.launched; }, c.front, c.recent);
    std::vector<std::int32_t> pids;
    for (const auto& item : sorted) pids.push_back(item.pid);
    EXPECT_EQ(pids, c.expected) << c.what;
  }
}

TEST(AppOrderTest, TouchedMovesThePidFirstAndKeepsTheLimit) {
  std::vector<std::int32_t> full;
  for (std::int32_t pid = 1; pid <= 64; ++pid) full.push_back(pid);

  const auto added = AppOrder::touched(full, 100, 64);
  ASSERT_EQ(added.size(), 64u);
  EXPECT_EQ(added.front(), 100);
  EXPECT_EQ(added.back(), 63);  // the oldest, 64, went

  // Pid 1 already leads, so nothing moves and, with no pid added, 64 keeps its place at the end.
  EXPECT_EQ(AppOrder::touched(full, 1, 64), full);
  // Both old places of 2 go, not just the first, so a pid is left in the list once.
  EXPECT_EQ(AppOrder::touched({1, 2, 3, 2}, 2, 64), (std::vector<std::int32_t>{2, 1, 3}));
}

}  // namespace
}  // namespace tessaranth
