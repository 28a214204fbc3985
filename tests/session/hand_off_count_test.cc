#include "session/hand_off_count.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace tessaranth {
namespace {

// Work handed on counts until its token goes; a hold begins only past a bound and ends once, when
// the count is at half of both bounds.
TEST(HandOffCount, HoldsPastABoundAndSaysOnceWhenAtHalf) {
  struct Case {
    const char* name;
    std::size_t each;   // bytes of each piece of work
    std::size_t count;  // pieces at which hold() first says yes
    std::size_t half;   // pieces left when `drained` runs
    HandOffCount::Bounds bounds = HandOffCount::kDefaultBounds;
  };
  constexpr std::size_t kLarge = 1 << 20;
  constexpr auto kInput = HandOffCount::kInputBounds;
  for (const Case& c :
       {Case{"records", 10, HandOffCount::kMaxRecords + 1, HandOffCount::kMaxRecords / 2},
        Case{"bytes", kLarge, HandOffCount::kMaxBytes / kLarge + 1,
             HandOffCount::kMaxBytes / 2 / kLarge},
        Case{"input records", 10, kInput.records + 1, kInput.records / 2, kInput},
        Case{"input bytes", kLarge, kInput.bytes / kLarge + 1, kInput.bytes / 2 / kLarge,
             kInput}}) {
    SCOPED_TRACE(c.name);
    int drained = 0;
    auto count = HandOffCount::make([&] { ++drained; }, c.bounds);
    std::vector<std::shared_ptr<void>> work;
    while (work.size() + 1 < c.count) {
      work.push_back(count->take(c.each));
      EXPECT_FALSE(count->hold());
    }
    work.push_back(count->take(c.each));
    EXPECT_TRUE(count->hold());
    EXPECT_EQ(count->records(), c.count);
    EXPECT_EQ(count->bytes(), c.count * c.each);
    while (work.size() > c.half + 1) work.pop_back();
    EXPECT_EQ(drained, 0);
    work.pop_back();
    EXPECT_EQ(drained, 1);
    work.clear();
    EXPECT_EQ(drained, 1);
    EXPECT_EQ(count->records(), 0u);
    EXPECT_EQ(count->bytes(), 0u);
  }
}

}  // namespace
}  // namespace tessaranth
