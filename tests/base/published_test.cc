/*
 * Checks that Published calls an observer only when an assignment changes the value, and that one
 * observer may remove another during a notification.
 */
#include "base/published.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaranth {
namespace {

TEST(Published, NotifiesOnlyOnChange) {
  Published<std::string> state("off");
  std::vector<std::string> seen;
  auto token = state.observe([&](const std::string& v) { seen.push_back(v); });
  state = "off";
  state = "ready";
  state = "ready";
  state.unobserve(token);
  state = "failed";
  EXPECT_EQ(seen, (std::vector<std::string>{"ready"}));
  EXPECT_EQ(state.get(), "failed");
}

TEST(Published, ObserverMayUnsubscribeAnotherWhileNotified) {
  Published<int> state(0);
  int second = 0;
  Published<int>::Token secondToken = 0;
  // Removes the second observer before its turn in the same round. The token is captured by
  // reference because it gets its value only after this observer is registered.
  state.observe([&](const int&) { state.unobserve(secondToken); });
  secondToken = state.observe([&](const int&) { second++; });
  state = 1;
  EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace tessaranth
