/*
 * Checks that work put on a MainQueue runs on the GUI thread once a QtMainQueue connects that
 * queue to the Qt event loop. Every test declares the queue before the pump, so the pump is
 * destroyed first. Work is posted, the loop is turned with spinUntil or processEvents, and the
 * effects are then read from plain locals. Those locals have no locking, so the checks rely on the
 * work running on the thread that reads them.
 */
#include "ui/qt_main_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/main_queue.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;

// Counts the queued calls that reach the pump.
class MetaCallCounter : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    // Returning false passes the event on to the pump, so counting does not stop the work behind
    // it.
    return false;
  }
};

// Spins the Qt event loop until `done` holds; gives up after a generous bound so that a broken
// pump fails the test instead of hanging it.
bool spinUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(10s);
  // The condition is tested before the deadline, so work finished in the last pass still counts as
  // success.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

TEST(QtMainQueueTest, OtherThreadsPostsRunInOrderOnTheGuiThread) {
  MainQueue queue;
  QtMainQueue pump(queue);
  const auto gui = std::this_thread::get_id();
  constexpr int kPerThread = 300;
  std::vector<int> seen[2];
  int offGui = 0;
  int notCurrent = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < 2; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // `t` and `i` are copied because the work runs after the posting loop has moved on or
        // ended.
        queue.async([&, t, i] {
          seen[t].push_back(i);
          if (std::this_thread::get_id() != gui) ++offGui;
          if (!queue.isCurrent()) ++notCurrent;
        });
      }
    });
  }
  // The loop is not turning yet, so `async` must return without waiting for its work, or this join
  // would never end.
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(spinUntil([&] { return seen[0].size() + seen[1].size() == 2 * kPerThread; }));

  for (const auto& sequence : seen) {
    std::vector<int> expected(kPerThread);
    for (int i = 0; i < kPerThread; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(sequence, expected);
  }
  EXPECT_EQ(offGui, 0);
  EXPECT_EQ(notCurrent, 0);
}

TEST(QtMainQueueTest, GuiThreadIsTheQueueOutsideItsWorkTooAndOtherThreadsAreNot) {
  MainQueue queue;
  EXPECT_FALSE(queue.isCurrent());
  {
    QtMainQueue pump(queue);
    EXPECT_TRUE(queue.isCurrent());
    bool elsewhere = true;
    std::thread([&] { elsewhere = queue.isCurrent(); }).join();
    EXPECT_FALSE(elsewhere);

    // A worker's sync onto the main queue completes while the GUI thread spins its loop.
    std::atomic<bool> synced = false;
    std::thread worker([&] {
      queue.sync([] {});
      synced = true;
    });
    EXPECT_TRUE(spinUntil([&] { return synced.load(); }));
    // Joining before the spin would block the GUI thread while the worker's `sync` waits for it.
    worker.join();
  }
  EXPECT_FALSE(queue.isCurrent());
}

TEST(QtMainQueueTest, BurstOfPostsSchedulesOneQueuedCall) {
  MainQueue queue;
  QtMainQueue pump(queue);
  // Handles what is already queued, so that the counter sees only calls caused by the burst.
  QCoreApplication::processEvents();
  MetaCallCounter counter;
  pump.installEventFilter(&counter);

  int ran = 0;
  std::thread([&] {
    for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
  }).join();
  // All 100 posts are in before this pass, so one queued call has to drain them all.
  QCoreApplication::processEvents();

  EXPECT_EQ(ran, 100);
  EXPECT_EQ(counter.count, 1);
}

TEST(QtMainQueueTest, MainQueueTimersFireUnderQt) {
  MainQueue queue;
  QtMainQueue pump(queue);
  bool fired = false;
  bool onQueue = false;
  auto timer = queue.after(20ms, [&] {
    fired = true;
    onQueue = queue.isCurrent();
  });
  int ticks = 0;
  auto repeating = queue.every(10ms, [&] { ++ticks; });

  EXPECT_TRUE(spinUntil([&] { return fired && ticks >= 3; }));
  EXPECT_TRUE(onQueue);
  repeating.cancel();
}

TEST(QtMainQueueTest, WorkPostedBeforeThePumpOrAfterItRunsAtTheNextPoll) {
  MainQueue queue;
  bool early = false;
  queue.async([&] { early = true; });
  {
    QtMainQueue pump(queue);
    EXPECT_TRUE(spinUntil([&] { return early; }));
  }
  // Once the pump is gone, posting no longer reaches it; the work waits for the next poll.
  bool late = false;
  std::thread([&] { queue.async([&] { late = true; }); }).join();
  QCoreApplication::processEvents();
  EXPECT_FALSE(late);
  queue.poll();
  EXPECT_TRUE(late);
}

TEST(QtMainQueueDeathTest, SyncFromTheGuiThreadAborts) {
  // This style runs the death test in a freshly started process instead of continuing in a plain
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        MainQueue queue;
        QtMainQueue pump(queue);
        queue.sync([] {});
      },
      "would deadlock");
}

}  // namespace
}  // namespace tessaranth::ui
