#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "platform/pixel_buffer.h"

namespace tessaranth {
namespace {

// One picture at a time: acquired and let go at once.
void cycle(PixelBufferPool& pool, int times) {
  for (int i = 0; i < times; ++i) ASSERT_TRUE(pool.acquire());
}

TEST(PixelBufferPool, WhatABurstCalledForIsFreedOnceItStaysUnused) {
  PixelBufferPool pool(PixelFormat::nv12, 64, 32, 1, 4, 3);
  {
    std::vector<std::shared_ptr<PixelBuffer>> burst;
    for (int i = 0; i < 3; ++i) burst.push_back(pool.acquire());
    EXPECT_EQ(std::set(burst.begin(), burst.end()).size(), 3u);
    EXPECT_EQ(pool.allocated(), 3u);
  }
  // The burst's last buffer was handed out at acquisition 3: it stays for 3 more, then goes, and
  // the one before it one acquisition later. The first is the minimum and stays.
  cycle(pool, 3);
  EXPECT_EQ(pool.allocated(), 3u);
  cycle(pool, 1);
  EXPECT_EQ(pool.allocated(), 2u);
  cycle(pool, 1);
  EXPECT_EQ(pool.allocated(), 1u);
  cycle(pool, 20);
  EXPECT_EQ(pool.allocated(), 1u);

  // A new burst gets its buffers again.
  std::vector<std::shared_ptr<PixelBuffer>> burst;
  for (int i = 0; i < 4; ++i) burst.push_back(pool.acquire());
  EXPECT_TRUE(burst.back());
  EXPECT_FALSE(pool.acquire());
}

TEST(PixelBufferPool, ABufferInUseIsNeverFreedNorHandedOutTwice) {
  PixelBufferPool pool(PixelFormat::bgrx, 16, 16, 2, 3, 1);
  auto first = pool.acquire();
  auto second = pool.acquire();
  auto held = pool.acquire();
  ASSERT_TRUE(held);
  held->plane(0)[0] = 0x5A;
  first.reset();
  second.reset();
  for (int i = 0; i < 10; ++i) {
    const auto picture = pool.acquire();
    ASSERT_TRUE(picture);
    EXPECT_NE(picture, held);
  }
  EXPECT_EQ(pool.allocated(), 3u);
  EXPECT_EQ(held->plane(0)[0], 0x5A);

  // Still counted: with it held, the pool hands out only the other two.
  auto a = pool.acquire();
  auto b = pool.acquire();
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(pool.acquire());

  // Once it is let go and stays unused, it goes; the minimum of two stays.
  held.reset();
  a.reset();
  b.reset();
  cycle(pool, 10);
  EXPECT_EQ(pool.allocated(), 2u);
}

}  // namespace
}  // namespace tessaranth
