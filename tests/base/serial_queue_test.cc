#include "base/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/manual_queue.h"

namespace tessaranth {
namespace {

TEST(SerialQueue, RunsWorkInOrderOneAtATime) {
  SerialQueue queue("tessaranth.test");
  std::vector<int> seen;
  std::atomic<int> inside{0};
  bool overlapped = false;
  for (int i = 0; i < 1000; ++i) {
    queue.async([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      seen.push_back(i);
      inside.fetch_sub(1);
    });
  }
  queue.sync([] {});
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);
}

// A bounded wait on a stuck queue gives up at its limit; the work still runs, once, when the queue
// comes to it. On a free queue it runs and rethrows as sync does.
TEST(SerialQueue, SyncForGivesUpOnAStuckQueueAndTheWorkRunsLater) {
  SerialQueue queue("tessaranth.test");
  std::promise<void> release;
  auto released = release.get_future().share();
  queue.async([released] { released.wait(); });
  auto ran = std::make_shared<std::atomic<int>>(0);
  EXPECT_FALSE(queue.syncFor(std::chrono::milliseconds(50), [ran] { ran->fetch_add(1); }));
  EXPECT_EQ(ran->load(), 0);
  release.set_value();
  queue.sync([] {});
  EXPECT_EQ(ran->load(), 1);

  EXPECT_TRUE(queue.syncFor(std::chrono::seconds(30), [ran] { ran->fetch_add(1); }));
  EXPECT_EQ(ran->load(), 2);
  EXPECT_THROW(queue.syncFor(std::chrono::seconds(30), [] { throw std::runtime_error("x"); }),
               std::runtime_error);
}

// The child re-runs the program rather than forking this one: a fork would have none of the
// shared pool's threads once an earlier test (or round of a repeated run) started them, and its
// queues would never run.
class SerialQueueDeathTest : public ::testing::Test {
 protected:
  SerialQueueDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// At exit the shared pool stops while a handler still runs; a sync that handler makes (an object
// flushing its queue from its destructor) must not hang the exit.
TEST_F(SerialQueueDeathTest, ExitDoesNotHangOnASyncFromTheLastHandler) {
  EXPECT_EXIT(
      {
        auto first = SerialQueue::make("tessaranth.test.first");
        auto second = SerialQueue::make("tessaranth.test.second");
        std::promise<void> started;
        first->async([first, second, &started] {
          started.set_value();
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          second->sync([] {});
        });
        started.get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// At exit the shared contexts drop the work still waiting; a dropped timer on the pool that holds
// a link's queue lets go of that queue's strand while the link's context still stands.
TEST_F(SerialQueueDeathTest, ExitDropsPoolWorkThatHoldsALinkQueue) {
  EXPECT_EXIT(
      {
        auto pool = SerialQueue::make("tessaranth.test.pool");
        auto link = SerialQueue::make("tessaranth.test.link", Clock::system(),
                                      SerialQueue::Threading::linkThread);
        auto timer = pool->after(std::chrono::hours(1), [link] {});
        link.reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SerialQueue, KnowsWhenItIsCurrent) {
  for (auto threading :
       {SerialQueue::Threading::sharedPool, SerialQueue::Threading::dedicatedThread,
        SerialQueue::Threading::linkThread}) {
    SerialQueue queue("tessaranth.test", Clock::system(), threading);
    EXPECT_FALSE(queue.isCurrent());
    bool inside = queue.syncValue([&] { return queue.isCurrent(); });
    EXPECT_TRUE(inside);
  }
}

// The last holder of a queue may let go of it in work running on that queue (an object that
// owns its queue, freed by its own last task): the queue ends cleanly with that work.
TEST(SerialQueue, MayGoFromItsOwnLastWork) {
  for (auto threading :
       {SerialQueue::Threading::sharedPool, SerialQueue::Threading::dedicatedThread,
        SerialQueue::Threading::linkThread}) {
    auto queue = SerialQueue::make("tessaranth.test", Clock::system(), threading);
    std::promise<void> done;
    auto* raw = queue.get();
    raw->async([owned = std::move(queue), &done]() mutable {
      owned.reset();
      done.set_value();
    });
    done.get_future().wait();
    // The queue's thread finishes the work it was in without touching freed state.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A link queue's work all runs on one thread (its socket completions run there too), and links
// made in turn are dealt to different threads, so that the two ends of a link in one process, or
// two links, do not wait for each other.
TEST(SerialQueue, LinkQueuesKeepToOneThreadAndAreDealtOut) {
  auto first =
      SerialQueue::make("tessaranth.test.a", Clock::system(), SerialQueue::Threading::linkThread);
  auto second =
      SerialQueue::make("tessaranth.test.b", Clock::system(), SerialQueue::Threading::linkThread);
  std::vector<std::thread::id> seen;
  for (int i = 0; i < 200; ++i) {
    first->async([&] { seen.push_back(std::this_thread::get_id()); });
  }
  first->sync([] {});
  ASSERT_EQ(seen.size(), 200u);
  for (const auto& id : seen) EXPECT_EQ(id, seen.front());
  EXPECT_NE(first->syncValue([] { return std::this_thread::get_id(); }),
            second->syncValue([] { return std::this_thread::get_id(); }));
  EXPECT_NE(seen.front(), std::this_thread::get_id());
}

TEST(SerialQueue, RealTimerFiresOnTheQueue) {
  SerialQueue queue("tessaranth.test");
  std::promise<bool> fired;
  queue.after(std::chrono::milliseconds(5), [&] { fired.set_value(queue.isCurrent()); });
  EXPECT_TRUE(fired.get_future().get());
}

TEST(SerialQueue, TimersFollowAnInjectedClock) {
  auto clock = std::make_shared<test::ManualClock>();
  SerialQueue queue("tessaranth.test", clock);
  std::atomic<int> ticks{0};
  std::atomic<int> once{0};
  auto repeating = queue.every(seconds(1), [&] { ticks++; });
  queue.after(seconds(2.5), [&] { once++; });
  test::advanceAndDrain(*clock, queue, seconds(0.999));
  EXPECT_EQ(ticks.load(), 0);
  test::advanceAndDrain(*clock, queue, seconds(3.001));
  EXPECT_EQ(ticks.load(), 4);
  EXPECT_EQ(once.load(), 1);
  repeating.cancel();
  test::advanceAndDrain(*clock, queue, seconds(10));
  EXPECT_EQ(ticks.load(), 4);
}

TEST(ManualQueue, TimersRunInVirtualTimeOrder) {
  test::ManualQueue queue;
  std::vector<std::string> log;
  auto start = queue.clock().now();
  auto at = [&](const char* what) {
    log.push_back(std::string(what) + "@" +
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     queue.clock().now() - start)
                                     .count()));
  };
  queue.every(
      seconds(1), [&] { at("tick"); }, seconds(0.5));
  queue.after(seconds(1.2), [&] {
    at("once");
    queue.after(seconds(0.1), [&] { at("nested"); });
  });
  auto cancelled = queue.after(seconds(1), [&] { at("never"); });
  cancelled.cancel();
  queue.advance(seconds(2.6));
  EXPECT_EQ(log, (std::vector<std::string>{"tick@500", "once@1200", "nested@1300", "tick@1500",
                                           "tick@2500"}));
}

TEST(ManualQueue, CancelFromInsideTheTickStopsIt) {
  test::ManualQueue queue;
  int ticks = 0;
  TimerHandle timer;
  timer = queue.every(seconds(1), [&] {
    if (++ticks == 3) timer.cancel();
  });
  queue.advance(seconds(10));
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(queue.manualClock().pendingWakeups(), 0u);
}

// Work handed to a manual queue from a real thread would race the test's stepping: it is refused
// loudly, whichever way it is handed over.
TEST(ManualQueueDeathTest, WorkFromAnotherThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(Executor&)> hand;
  };
  const std::vector<Case> cases = {
      {"async", [](Executor& q) { q.async([] {}); }},
      {"sync", [](Executor& q) { q.sync([] {}); }},
      {"run", [](Executor& q) { q.run([] {}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ManualQueue queue(std::make_shared<test::ManualClock>(), "tessaranth.test.stepped");
    queue.refuseOtherThreads();
    EXPECT_DEATH(std::thread([&] { c.hand(queue); }).join(),
                 "manual queue tessaranth.test.stepped from a thread other than its own");
    // The owner's own hand-over is fine.
    bool ran = false;
    queue.async([&] { ran = true; });
    queue.runUntilIdle();
    EXPECT_TRUE(ran);
  }
}

TEST(ScopedTimer, CancelsWhenDestroyed) {
  test::ManualQueue queue;
  int fired = 0;
  {
    ScopedTimer timer = queue.after(seconds(1), [&] { fired++; });
  }
  queue.advance(seconds(2));
  EXPECT_EQ(fired, 0);
}

TEST(Executor, TimerOfADestroyedQueueDoesNotRun) {
  auto clock = std::make_shared<test::ManualClock>();
  int fired = 0;
  {
    test::ManualQueue queue(clock);
    queue.after(seconds(1), [&] { fired++; });
  }
  clock->advance(seconds(2));
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace tessaranth
