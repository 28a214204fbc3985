/*
 * Checks that the wake callback runs when login1 announces the end of a sleep, and not for its
 * start or for a forged signal. The first three tests run a private bus with a fake login1 and
 * give one SystemBus connection to both the wake source and a Barrier. They send a signal, pass
 * the barrier and only then read the counter, so a zero means that the signal was handled without
 * a wake, not that it is still on its way.
 */
#include "platform/logind_wake_signal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/private_system_bus.h"

namespace tessaranth::test {
namespace {

const SystemBus::Interface kManager{"org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager"};

// A PrepareForShutdown subscription on the wake source's own bus connection: signals reach one
// connection in order, so once it has fired, every signal sent before it has been handled.
class Barrier {
 public:
  explicit Barrier(SystemBus& bus) {
    subscription_ = bus.matchSignal(kManager, "PrepareForShutdown",
                                    [this](const std::vector<SystemBus::Value>&) {
                                      std::lock_guard lock(mutex_);
                                      ++passed_;
                                      changed_.notify_all();
                                    });
  }
  bool valid() const { return subscription_ != nullptr; }
  // Sends a PrepareForShutdown and waits up to ten seconds for it to come back over the bus. False
  // means that the sending failed or the time ran out.
  bool pass(FakeLogin1& login1) {
    int target;
    {
      std::lock_guard lock(mutex_);
      // The target is fixed before the signal is sent, because the callback may run before the
      // wait begins. The wait then finds passed_ already at the target and returns at once.
      target = passed_ + 1;
    }
    if (!login1.prepareForShutdown(false)) return false;
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return passed_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int passed_ = 0;
  // Declared last, so it is destroyed first: its callback uses the members above.
  std::unique_ptr<SystemBus::Subscription> subscription_;
};

TEST(LogindWakeSignalTest, WakesOnceLogindSaysTheSleepIsOver) {
  PrivateSystemBus daemon;
  FakeLogin1 login1(daemon);
  ASSERT_TRUE(login1.running());
  auto bus = SystemBus::open();
  ASSERT_NE(bus, nullptr);
  Barrier barrier(*bus);
  ASSERT_TRUE(barrier.valid());
  std::atomic<int> wakes{0};
  LogindWakeSignal source(bus);
  source.start([&] { ++wakes; });

  // true announces the start of a sleep. The forged signal carries the same false as a real end of
  // sleep, so that value alone must not be enough to wake.
  ASSERT_TRUE(login1.prepareForSleep(true));
  ASSERT_TRUE(login1.forgedPrepareForSleep(false));
  ASSERT_TRUE(barrier.pass(login1));
  EXPECT_EQ(wakes, 0);

  ASSERT_TRUE(login1.prepareForSleep(false));
  ASSERT_TRUE(barrier.pass(login1));
  EXPECT_EQ(wakes, 1);
}

// logind restarting (or starting after us) keeps the wake heard: the match is held by the bus.
TEST(LogindWakeSignalTest, HearsALogindThatStartsLater) {
  PrivateSystemBus daemon;
  ASSERT_TRUE(daemon.running());
  auto bus = SystemBus::open();
  ASSERT_NE(bus, nullptr);
  Barrier barrier(*bus);
  std::atomic<int> wakes{0};
  LogindWakeSignal source(bus);
  source.start([&] { ++wakes; });

  // login1 joins the bus only after start(), so the source cannot depend on finding it there when
  // it subscribes.
  FakeLogin1 login1(daemon);
  ASSERT_TRUE(login1.running());
  ASSERT_TRUE(login1.prepareForSleep(false));
  ASSERT_TRUE(barrier.pass(login1));
  EXPECT_EQ(wakes, 1);
}

TEST(LogindWakeSignalTest, DestroyedSourceReportsNothing) {
  PrivateSystemBus daemon;
  FakeLogin1 login1(daemon);
  ASSERT_TRUE(login1.running());
  auto bus = SystemBus::open();
  ASSERT_NE(bus, nullptr);
  Barrier barrier(*bus);
  std::atomic<int> wakes{0};
  {
    // The connection outlives the source, and the barrier shows that signals still arrive on it,
    // so the zero below means that the source's own callback is gone.
    LogindWakeSignal source(bus);
    source.start([&] { ++wakes; });
  }
  ASSERT_TRUE(login1.prepareForSleep(false));
  ASSERT_TRUE(barrier.pass(login1));
  EXPECT_EQ(wakes, 0);
}

TEST(LogindWakeSignalTest, WithoutASystemBusItIsSilent) {
  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // The old address is copied because setenv may invalidate the pointer from getenv. Later that
  // pointer only tells whether to restore the variable or to unset it.
  std::string saved = previous ? previous : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessaranth/system_bus_socket", 1);
  ::testing::internal::CaptureStderr();
  {
    auto source = WakeSignal::system();
    source->start([] { ADD_FAILURE() << "no bus, no wake"; });
  }
  // Read after the source is destroyed, so a message printed at its end would show up too.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  if (previous) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace tessaranth::test
