#include "wire/frame_pool.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

// A buffer handed out again keeps its storage, and its old bytes where the new length is not
// longer: nothing is allocated or filled for a frame that fits.
TEST(FramePool, TakesTheShortestBufferThatFitsAndKeepsItsStorage) {
  FramePool pool;
  Bytes small = filled(100, 1);
  Bytes large = filled(5000, 2);
  const auto* smallData = small.data();
  const auto* largeData = large.data();
  pool.give(std::move(large));
  pool.give(std::move(small));

  Bytes forSmall = pool.take(80);
  EXPECT_EQ(forSmall.data(), smallData);
  EXPECT_EQ(forSmall, filled(80, 1));
  Bytes forLarge = pool.take(4000);
  EXPECT_EQ(forLarge.data(), largeData);
  EXPECT_EQ(pool.count(), 0u);
  EXPECT_EQ(pool.bytes(), 0u);

  // Nothing long enough: the longest spare grows; nothing at all: a new buffer.
  pool.give(std::move(forSmall));
  pool.give(std::move(forLarge));
  Bytes grown = pool.take(6000);
  EXPECT_EQ(grown.size(), 6000u);
  EXPECT_TRUE(std::equal(grown.begin(), grown.begin() + 4000, filled(4000, 2).begin()));
  EXPECT_EQ(pool.take(10).size(), 10u);
  EXPECT_EQ(pool.take(10).size(), 10u);
  EXPECT_TRUE(pool.takeAny().empty());
}

TEST(FramePool, LeavesAMuchLongerBufferForAFrameOfItsSize) {
  FramePool pool;
  Bytes large = filled(65'536, 1);
  const auto* largeData = large.data();
  pool.give(std::move(large));
  EXPECT_EQ(pool.take(1).size(), 1u);
  EXPECT_EQ(pool.count(), 1u);
  EXPECT_EQ(pool.take(40'000).data(), largeData);
}

TEST(FramePool, TakeAnyGivesTheLongestAtItsOldSize) {
  FramePool pool;
  pool.give(filled(10, 1));
  pool.give(filled(300, 3));
  pool.give(filled(20, 2));
  EXPECT_EQ(pool.takeAny(), filled(300, 3));
  EXPECT_EQ(pool.count(), 2u);
}

TEST(FramePool, StaysWithinItsBoundsAndKeepsTheLongerBuffers) {
  FramePool pool;
  for (std::size_t i = 0; i < FramePool::kMaxBuffers + 10; ++i) pool.give(filled(i + 1, 0));
  EXPECT_EQ(pool.count(), FramePool::kMaxBuffers);
  // The ten shortest went: the shortest left is 11 bytes long.
  EXPECT_GE(pool.take(1).capacity(), 11u);

  FramePool bytes;
  const std::size_t quarter = FramePool::kMaxBytes / 4;
  for (int i = 0; i < 4; ++i) bytes.give(filled(quarter, 0));
  bytes.give(filled(10, 0));  // no room, and shorter than all: let go
  EXPECT_EQ(bytes.count(), 4u);
  EXPECT_LE(bytes.bytes(), FramePool::kMaxBytes);
  bytes.give(Bytes());  // no storage: nothing to keep
  EXPECT_EQ(bytes.count(), 4u);
  bytes.give(filled(FramePool::kMaxBytes + 1, 0));  // larger than the whole pool
  EXPECT_EQ(bytes.count(), 4u);
}

}  // namespace
}  // namespace tessaranth
