#include "app/quit_deadline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "support/scoped_env.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// Once armed, the deadline lets go of what the host holds, then ends the process with the
// quit's status after one line naming the part the quit was last waiting for; arming it again
// neither renames the part nor counts anew. It runs in a process of its own, started afresh,
// whose first log line comes after the test has asked for the lines on standard error.
TEST(QuitDeadlineDeathTest, ReleasesThenEndsWithZeroNamingThePartItWaitsFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ScopedEnv verbose("TESSARANTH_VERBOSE", "1");
  EXPECT_EXIT(
      {
        QuitDeadline deadline(
            {.limit = 50ms, .releaseLimit = QuitDeadline::kReleaseLimit, .end = {}});
        deadline.releaseFirst([] {
          constexpr char kLine[] = "released\n";
          [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
        });
        deadline.arm("the main thread");
        deadline.waitingFor("the displays");
        deadline.arm("the viewer windows");
        std::this_thread::sleep_for(60s);
        std::exit(1);
      },
      ::testing::ExitedWithCode(0),
      "released\n\\[host\\] host: the displays did not end in time; quitting without it\n");
}

// The release runs before the end; one that never returns holds the end back no longer than its
// limit.
TEST(QuitDeadline, EndsAfterTheReleaseOrWithoutOneThatNeverReturns) {
  struct Case {
    bool returns;
    Duration releaseLimit;
  };
  // A release that returns is waited for however slow the machine is.
  for (const auto [returns, releaseLimit] : {Case{true, 60s}, Case{false, 100ms}}) {
    SCOPED_TRACE(returns ? "a release that returns" : "a release that never returns");
    auto ended = std::make_shared<std::promise<bool>>();
    std::future<bool> releasedBeforeEnd = ended->get_future();
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto never = std::make_shared<std::promise<void>>();
    QuitDeadline deadline({.limit = 10ms,
                           .releaseLimit = releaseLimit,
                           .end = [ended, released](int) { ended->set_value(released->load()); }});
    deadline.releaseFirst([returns = returns, released, hang = never->get_future().share()] {
      if (!returns) hang.wait();
      released->store(true);
    });
    deadline.arm("the host controller");
    ASSERT_EQ(releasedBeforeEnd.wait_for(30s), std::future_status::ready)
        << "the deadline never ended it";
    EXPECT_EQ(releasedBeforeEnd.get(), returns);
    never->set_value();
  }
}

}  // namespace
}  // namespace tessaranth::test
