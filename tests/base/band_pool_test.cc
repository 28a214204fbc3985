/*
 * Runs a real BandPool and checks how it hands out a job: each band goes to the callback exactly
 * once, no two callbacks run at the same time under one worker index, and the pool's threads carry
 * the pool's name. The callbacks record into counters and sets that the test owns and reads right
 * after run(), so the tests depend on run() returning only when the whole job is over.
 */
#include "base/band_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessaranth {
namespace {

TEST(BandPoolTest, EveryBandRunsOnceAndWorkersNeverOverlap) {
  for (int threads : {0, 1, 3}) {
    BandPool pool("tessaranth.test", threads);
    EXPECT_EQ(pool.threads(), threads);
    // Many jobs in a row: a thread that wakes late must not take a band of the next job.
    for (int job = 0; job < 300; ++job) {
      // Cycles through 1 to 11 bands: job 0 has 1, job 10 has 11, job 11 has 1 again. Both fewer
      // bands than workers and more get their turn.
      const int bands = 1 + job % 11;
      std::vector<std::atomic<int>> runs(bands);
      // Worker indexes go from 0 to threads inclusive, so a pool of 0 threads still needs one
      // slot.
      std::vector<std::atomic<int>> busy(threads + 1);
      std::atomic<bool> overlapped{false};
      pool.run(bands, [&](int band, int worker) {
        if (worker < 0 || worker > threads || busy[worker].fetch_add(1) != 0) overlapped = true;
        runs[band].fetch_add(1);
        busy[worker].fetch_sub(1);
      });
      for (int band = 0; band < bands; ++band) ASSERT_EQ(runs[band].load(), 1) << band;
      ASSERT_FALSE(overlapped.load());
    }
  }
}

TEST(BandPoolTest, ThreadsCarryTheirName) {
  BandPool pool("tessaranth.crop", 2);
  std::set<std::string> names;
  std::mutex mutex;
  // Enough slow bands that the pool's threads take some.
  for (int attempt = 0; attempt < 100 && names.empty(); ++attempt) {
    pool.run(16, [&](int, int worker) {
      // The name is 15 characters, which with its terminator just fills the 16 bytes Linux allows
      // for a thread name.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      {
        std::lock_guard lock(mutex);
        // Worker 0 exists even in a pool of 0 threads, so its name says nothing about the pool's
        // own threads.
        if (worker > 0) names.insert(name);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
  }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(*names.begin(), "tessaranth.crop");
  EXPECT_EQ(names.size(), 1u);
}

}  // namespace
}  // namespace tessaranth
