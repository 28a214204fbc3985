#include "services/known_icon_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tessaranth {
namespace {

std::string key(std::size_t i) { return "org.example.App" + std::to_string(i) + "@1.0"; }

TEST(KnownIconKeysTest, TheOldestAddedGoFirstOnceTheLimitIsReached) {
  KnownIconKeys known{"a", "b"};
  EXPECT_FALSE(known.insert("a"));
  for (std::size_t i = 0; i < KnownIconKeys::kLimit - 2; ++i) ASSERT_TRUE(known.insert(key(i)));
  EXPECT_EQ(known.size(), KnownIconKeys::kLimit);
  EXPECT_TRUE(known.contains("a"));

  // Named again, a held key keeps its place: it still goes first.
  EXPECT_FALSE(known.insert("a"));
  EXPECT_TRUE(known.insert("c"));
  EXPECT_EQ(known.size(), KnownIconKeys::kLimit);
  EXPECT_FALSE(known.contains("a"));
  EXPECT_TRUE(known.contains("b"));
  EXPECT_TRUE(known.contains("c"));
  // A forgotten key counts as new again.
  EXPECT_TRUE(known.insert("a"));
  EXPECT_FALSE(known.contains("b"));
}

TEST(KnownIconKeysTest, AReplacementForgetsEverythingKnownBefore) {
  KnownIconKeys known{"a", "b"};
  known.replace({"b", "c"});
  EXPECT_EQ(known.keys(), (std::set<std::string>{"b", "c"}));
  // The replaced keys are the oldest now.
  for (std::size_t i = 0; i < KnownIconKeys::kLimit - 1; ++i) known.insert(key(i));
  EXPECT_EQ(known.size(), KnownIconKeys::kLimit);
  EXPECT_FALSE(known.contains("b"));
  EXPECT_TRUE(known.contains("c"));
  known.replace({});
  EXPECT_EQ(known.size(), 0u);
}

}  // namespace
}  // namespace tessaranth
