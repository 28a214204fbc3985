/*
 * Checks SystemBus against a fake login1 service: opening with no bus to reach, reading
 * properties, receiving signals and ending subscriptions. Apart from the first, the tests start a
 * PrivateSystemBus, put a FakeLogin1 on it and only then open the bus under test. The fake sets
 * properties or emits signals; handlers run on the bus thread and pass what they got to the test's
 * thread under a mutex with a condition variable. Locals go in reverse order, so bus and
 * subscriptions end before the fake service and its daemon.
 */
#include "platform/system_bus.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/private_system_bus.h"

namespace tessaranth::test {
namespace {

const SystemBus::Interface kManager{"org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager"};

// Signals as the bus thread delivers them, for the test's thread to wait on.
class SignalLog {
 public:
  // The handler keeps a pointer to this log, so the log has to outlive the subscriptions that use
  // it; the tests declare it before them for that reason. The tag is copied into the handler.
  SystemBus::SignalHandler handler(std::string tag) {
    return [this, tag](const std::vector<SystemBus::Value>& arguments) {
      std::lock_guard lock(mutex_);
      entries_.push_back({tag, arguments});
      changed_.notify_all();
    };
  }
  // Waits until an entry with `tag` arrived; false after ten seconds.
  bool waitFor(const std::string& tag) {
    std::unique_lock lock(mutex_);
    // The predicate searches the whole log under the lock, so an entry that came before this call
    // counts too and no notification can be missed.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& entry : entries_) {
        if (entry.first == tag) return true;
      }
      return false;
    });
  }
  // Gives a copy made under the lock, so the caller can look through it while the bus thread goes
  // on adding.
  std::vector<std::pair<std::string, std::vector<SystemBus::Value>>> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::vector<SystemBus::Value>>> entries_;
};

TEST(SystemBusTest, OpenGivesNothingWithoutABus) {
  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied before setenv, which may invalidate the pointer that getenv gave.
  std::string saved = previous ? previous : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessaranth/system_bus_socket", 1);
  // EXPECT and not ASSERT: a failure here must still reach the lines that put the variable back
  // for later tests.
  EXPECT_EQ(SystemBus::open(), nullptr);
  if (previous) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

TEST(SystemBusTest, GetPropertyReadsBasicValues) {
  PrivateSystemBus daemon;
  FakeLogin1 login1(daemon);
  ASSERT_TRUE(login1.running());
  auto bus = SystemBus::open();
  ASSERT_NE(bus, nullptr);

  // The expected value fixes the type as well: "u" and "t" both come back as std::uint64_t, "i"
  // and "x" as std::int64_t. 4294967295 and 18446744073709551615 are the largest 32-bit and 64-bit
  // unsigned values, and -9000000000 does not fit in 32 bits, so a narrowed read would show.
  struct Case {
    const char* name;
    const char* type;
    const char* text;
    SystemBus::Value expected;
  } cases[] = {
      {"LidClosed", "b", "true", true},
      {"Docked", "b", "false", false},
      {"IdleHint", "s", "some text", std::string("some text")},
      {"NAutoVTs", "u", "4294967295", std::uint64_t{4294967295u}},
      {"Signed", "i", "-7", std::int64_t{-7}},
      {"InhibitDelayMaxUSec", "t", "18446744073709551615", std::uint64_t{18446744073709551615u}},
      {"Large", "x", "-9000000000", std::int64_t{-9000000000}},
      {"Ratio", "d", "0.25", 0.25},
  };
  // Everything is set before the first read, so each read has to pick its own property by name.
  for (const auto& c : cases) ASSERT_TRUE(login1.setProperty(c.name, c.type, c.text)) << c.name;
  for (const auto& c : cases) {
    auto value = bus->getProperty(kManager, c.name);
    ASSERT_TRUE(value.has_value()) << c.name;
    EXPECT_EQ(*value, c.expected) << c.name;
  }
}

TEST(SystemBusTest, GetPropertyGivesNothingForWhatIsMissing) {
  PrivateSystemBus daemon;
  FakeLogin1 login1(daemon);
  ASSERT_TRUE(login1.running());
  auto bus = SystemBus::open();
  ASSERT_NE(bus, nullptr);
  // Three things can be missing: the property, the interface on an object that exists, and the
  // service itself.
  EXPECT_FALSE(bus->getProperty(kManager, "NoSuchProperty").has_value());
  EXPECT_FALSE(bus->getProperty({"org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Session"},
                                "LockedHint")
                   .has_value());
  EXPECT_FALSE(bus->getProperty({"org.example.Nobody", "/org/example/Nobody", "org.example.Nobody"},
                                "Anything")
                   .has_value());
}

TEST(SystemBusTest, SignalsComeFromTheNamesOwnerOnlyAndInOrder) {
  PrivateSystemBus daemon;
  FakeLogin1 login1(daemon);
  ASSERT_TRUE(login1.running());
  auto bus = SystemBus::open();
  ASSERT_NE(bus, nullptr);
  SignalLog log;
  // Both subscriptions write to one log, so it also shows the order between the two signals.
  auto sleep = bus->matchSignal(kManager, "PrepareForSleep", log.handler("sleep"));
  auto shutdown = bus->matchSignal(kManager, "PrepareForShutdown", log.handler("shutdown"));
  ASSERT_TRUE(sleep && shutdown);

  ASSERT_TRUE(login1.prepareForSleep(true));
  // Anyone on the bus can send a signal with logind's interface and path; only logind counts.
  ASSERT_TRUE(login1.forgedPrepareForSleep(false));
  ASSERT_TRUE(login1.prepareForSleep(false));
  ASSERT_TRUE(login1.prepareForShutdown(true));
  // Shutdown is sent last; with delivery in order, its arrival means the sleep signals before it
  // are already in the log.
  ASSERT_TRUE(log.waitFor("shutdown"));

  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, "sleep");
  EXPECT_EQ(entries[0].second, std::vector<SystemBus::Value>{true});
  EXPECT_EQ(entries[1].first, "sleep");
  EXPECT_EQ(entries[1].second, std::vector<SystemBus::Value>{false});
  EXPECT_EQ(entries[2].second, std::vector<SystemBus::Value>{true});
}

TEST(SystemBusTest, ADroppedSubscriptionHearsNothingMore) {
  PrivateSystemBus daemon;
  FakeLogin1 login1(daemon);
  ASSERT_TRUE(login1.running());
  auto bus = SystemBus::open();
  ASSERT_NE(bus, nullptr);
  SignalLog log;
  auto barrier = bus->matchSignal(kManager, "PrepareForShutdown", log.handler("shutdown"));
  auto dropped = bus->matchSignal(kManager, "PrepareForSleep", log.handler("sleep"));
  // One that drops itself from inside its own handler.
  std::unique_ptr<SystemBus::Subscription> selfDropping;
  // Needs no lock: the bus thread changes it before it logs "shutdown" under the log's mutex, and
  // this thread reads it after seeing that entry.
  int selfDroppingCalls = 0;
  selfDropping =
      bus->matchSignal(kManager, "PrepareForSleep", [&](const std::vector<SystemBus::Value>&) {
        ++selfDroppingCalls;
        selfDropping.reset();
      });
  ASSERT_TRUE(barrier && dropped && selfDropping);
  dropped.reset();

  ASSERT_TRUE(login1.prepareForSleep(false));
  ASSERT_TRUE(login1.prepareForSleep(false));
  ASSERT_TRUE(login1.prepareForShutdown(false));
  ASSERT_TRUE(log.waitFor("shutdown"));
  // Only the shutdown entry: had `dropped` still listened, the two sleep signals would make it
  // three.
  EXPECT_EQ(log.entries().size(), 1u);
  // The first sleep signal runs the handler, which ends its own subscription; the second must not
  // reach it.
  EXPECT_EQ(selfDroppingCalls, 1);
}

// The last reference to the bus may go inside a handler (the handler's subscription held it).
TEST(SystemBusTest, TheBusMayEndInsideAHandler) {
  PrivateSystemBus daemon;
  FakeLogin1 login1(daemon);
  ASSERT_TRUE(login1.running());
  // Declared before the subscription, so they outlive it even when an ASSERT leaves the test
  // early.
  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
  std::unique_ptr<SystemBus::Subscription> subscription;
  {
    auto bus = SystemBus::open();
    ASSERT_NE(bus, nullptr);
    subscription =
        bus->matchSignal(kManager, "PrepareForSleep", [&](const std::vector<SystemBus::Value>&) {
          // Reset comes before the flag, so `ended` tells that the teardown inside the handler has
          // returned, not merely begun.
          subscription.reset();
          std::lock_guard lock(mutex);
          ended = true;
          done.notify_all();
        });
    ASSERT_NE(subscription, nullptr);
  }
  ASSERT_TRUE(login1.prepareForSleep(false));
  std::unique_lock lock(mutex);
  EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return ended; }));
}

}  // namespace
}  // namespace tessaranth::test
