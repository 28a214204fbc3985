#include "app/signal_watch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <vector>

#include "base/main_queue.h"

namespace tessaranth {
namespace {

using namespace std::chrono_literals;

// SIGUSR1 and SIGUSR2 stand in for SIGTERM and SIGINT, which would end the test's process
// if something went wrong.
TEST(SignalWatch, RunsTheHandlerOnTheQueueForEachSignalAndRestoresTheDefaultsAfterwards) {
  MainQueue main;
  std::vector<int> received;
  {
    SignalWatch watch(main,
                      [&](int signal) {
                        EXPECT_TRUE(main.isCurrent());
                        received.push_back(signal);
                        if (received.size() == 2) main.stop();
                      },
                      {SIGUSR1, SIGUSR2});
    ASSERT_TRUE(watch.active());
    // One watch per process: a second one watches nothing.
    SignalWatch second(main, [](int) {}, {SIGUSR1});
    EXPECT_FALSE(second.active());

    raise(SIGUSR1);
    raise(SIGUSR2);
    main.runFor(10s);
  }
  EXPECT_EQ(received, (std::vector<int>{SIGUSR1, SIGUSR2}));
  struct sigaction now {};
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A process started with a signal ignored (a shell's background job and SIGINT) keeps it ignored:
// the watch neither catches it nor gives it the default action when it goes.
TEST(SignalWatch, ASignalIgnoredAtStartStaysIgnored) {
  std::signal(SIGUSR1, SIG_IGN);
  MainQueue main;
  std::vector<int> received;
  {
    SignalWatch watch(main,
                      [&](int signal) {
                        received.push_back(signal);
                        main.stop();
                      },
                      {SIGUSR1, SIGUSR2});
    ASSERT_TRUE(watch.active());
    struct sigaction now {};
    sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // Sent in this order, the second reaches the queue only after the first would have.
    raise(SIGUSR1);
    raise(SIGUSR2);
    main.runFor(10s);
  }
  EXPECT_EQ(received, std::vector<int>{SIGUSR2});
  struct sigaction now {};
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  std::signal(SIGUSR1, SIG_DFL);
}

// What must not wait for the queue (a quit's deadline) hears of the signal on the watch's own
// thread, while the queue is still held up; the handler follows on the queue.
TEST(SignalWatch, TellsOfTheArrivalBeforeTheQueueRuns) {
  MainQueue main;
  auto arrived = std::make_shared<std::promise<int>>();
  std::future<int> heard = arrived->get_future();
  std::vector<int> received;
  {
    SignalWatch watch(
        main,
        [&](int signal) {
          received.push_back(signal);
          main.stop();
        },
        {SIGUSR1}, [arrived](int signal) { arrived->set_value(signal); });
    ASSERT_TRUE(watch.active());
    raise(SIGUSR1);
    ASSERT_EQ(heard.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(heard.get(), SIGUSR1);
    EXPECT_TRUE(received.empty());
    main.runFor(10s);
  }
  EXPECT_EQ(received, std::vector<int>{SIGUSR1});
}

}  // namespace
}  // namespace tessaranth
