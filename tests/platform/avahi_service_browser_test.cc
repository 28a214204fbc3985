// Browsing through a real Avahi daemon (the tests' private one, on loopback in a network
// namespace of its own): the host's own advertisement is found, resolved and dialled.
#include "platform/avahi_service_browser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "host/service_advertisement.h"
#include "support/loopback_tcp.h"
#include "support/test_avahi.h"
#include "viewer/host_browser.h"
#include "wire/tcp_dialer.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;
using Txt = std::vector<std::pair<std::string, std::string>>;

// Runs the main queue until `done` holds or `limit` of real time passed.
bool pumpUntil(MainQueue& main, const std::function<bool()>& done,
               std::chrono::seconds limit = 15s) {
  // The limit is looked at between slices of 50 ms, so a wait can run slightly past it. The steady
  // clock keeps changes of the system time out of the count.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) main.runFor(50ms);
  // Asked once more after the loop, so that a condition met during the last slice still counts.
  return done();
}

// The process id keeps apart test processes that run at the same time against one daemon.
std::string uniqueName(const std::string& base) { return base + " " + std::to_string(::getpid()); }

// A host identity of this process's own, so that tests sharing the daemon never meet.
Bytes hostIdFor(std::uint8_t tag) {
  // The first four bytes become the process id, lowest byte first (0x1234 gives 34 12 00 00). The
  // other twelve keep `tag`, which tells the tests of one process apart.
  Bytes id(16, tag);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  for (int i = 0; i < 4; ++i) id[i] = static_cast<std::uint8_t>(pid >> (8 * i));
  return id;
}

// Every result set the browser reported, and its failures.
struct Recorder {
  // Each set replaces the one before it, so the last is the current view and the earlier ones are
  // its history.
  std::vector<ServiceBrowser::Results> sets;
  std::vector<std::string> failures;

  // Both callbacks hold `this`, so the recorder must stay where it is for as long as they can run.
  void start(ServiceBrowser& browser) {
    browser.start(
        "_tessaranth._tcp", [this](ServiceBrowser::Results results) { sets.push_back(results); },
        [this](const std::string& reason) { failures.push_back(reason); });
  }
  // Looks only at the newest set: a record that was seen earlier and has gone since is not found.
  std::optional<ServiceInstance> find(const std::string& name) const {
    if (sets.empty()) return std::nullopt;
    for (const auto& instance : sets.back()) {
      if (instance.name == name) return instance;
    }
    return std::nullopt;
  }
};

TEST(AvahiServiceBrowserTest, FindsTheHostsRecordResolvedAndDialable) {
  auto avahi = TestAvahi::fixture();
  if (avahi.unavailable()) GTEST_SKIP() << *avahi.unavailable();
  MainQueue main;
  LoopbackListener listener;
  // The apostrophe and the spaces have to come through advertising and browsing unchanged, since
  // the name is compared exactly.
  const std::string name = uniqueName("Anna's Laptop");
  const Bytes id = hostIdFor(0x5a);
  ServiceAdvertisement advertisement(main, {id, name, "gnome"}, true);
  // The port belongs to a live listener, so the address found below can really be dialled.
  advertisement.advertise(listener.port());

  auto browser = AvahiServiceBrowser::make(main);
  Recorder recorder;
  recorder.start(*browser);
  ASSERT_TRUE(pumpUntil(main, [&] { return recorder.find(name).has_value(); }));
  const auto instance = *recorder.find(name);
  EXPECT_EQ(instance.address, "127.0.0.1");
  EXPECT_EQ(instance.port, listener.port());
  EXPECT_GT(instance.interfaceIndex, 0);
  // The record as the host wrote it, in its order.
  EXPECT_EQ(instance.txt, ServiceAdvertisement::txtRecord({id, name, "gnome"}));
  EXPECT_TRUE(recorder.failures.empty());

  // The viewer's browser lists it as a Linux computer at a dialable address.
  auto hosts = HostBrowser::make(main, "ffffffffffffffffffffffffffffffff");
  hosts->start();
  const std::string hexId = hex(id);
  // Returns a copy, because the list that `nearby` gives can change whenever the main queue runs.
  auto listed = [&]() -> std::optional<NearbyComputer> {
    for (const auto& computer : hosts->nearby()) {
      if (computer.id == hexId) return computer;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(pumpUntil(main, [&] { return listed().has_value(); }));
  const NearbyComputer computer = *listed();
  EXPECT_EQ(computer.name, name);
  EXPECT_EQ(computer.system, (HostSystem{HostSystem::OS::linux, "gnome"}));
  EXPECT_EQ(computer.endpoint, DirectEndpoint::from("127.0.0.1", listener.port()));

  auto queue = SerialQueue::make("tessaranth.test.dial");
  std::promise<bool> connected;
  std::shared_ptr<TcpDialer> dialer;
  // The dialer is created on its own queue, and the last line of the test releases it there as
  // well.
  queue->sync([&] {
    dialer =
        TcpDialer::dial({computer.endpoint.host, computer.endpoint.port, computer.endpoint.scope},
                        queue, [&](TcpDialer::Result result) {
                          connected.set_value(std::holds_alternative<TcpDialer::Connected>(result));
                        });
  });
  // This blocks the main thread without running the main queue. It can finish because the dial's
  // result is delivered through `queue`, not through `main`.
  EXPECT_TRUE(connected.get_future().get());
  // The connection may be complete before this call, since the listening socket's backlog holds it
  // until it is accepted.
  EXPECT_TRUE(listener.accept());

  // A withdrawn record leaves both lists.
  advertisement.withdraw();
  // The two browsers learn of the withdrawal separately, so the wait covers both.
  EXPECT_TRUE(pumpUntil(main, [&] { return !recorder.find(name) && !listed(); }));
  queue->sync([&] { dialer.reset(); });
}

TEST(AvahiServiceBrowserTest, ADaemonRestartBringsTheRecordBack) {
  // The daemon is restarted below, so the test takes one of its own instead of the shared fixture.
  auto avahi = TestAvahi::own();
  if (avahi.unavailable()) GTEST_SKIP() << *avahi.unavailable();
  MainQueue main;
  const std::string name = uniqueName("Restarting");
  ServiceAdvertisement advertisement(main, {hostIdFor(0x6b), name, std::nullopt}, true);
  advertisement.advertise(52760);
  auto browser = AvahiServiceBrowser::make(main);
  Recorder recorder;
  recorder.start(*browser);
  ASSERT_TRUE(pumpUntil(main, [&] { return recorder.find(name).has_value(); }));

  // The sets recorded so far already contain the name. Without this count the wait after the
  // restart would be over at once, on a set from before it.
  const std::size_t before = recorder.sets.size();
  ASSERT_TRUE(avahi.restartDaemon());
  ASSERT_TRUE(pumpUntil(
      main, [&] { return recorder.sets.size() > before && recorder.find(name).has_value(); }));
  // In between, the lost daemon took the record with it.
  const bool wentAway = std::any_of(
      recorder.sets.begin() + static_cast<std::ptrdiff_t>(before), recorder.sets.end(),
      [&](const auto& set) {
        // An empty set counts as well, because `none_of` holds for an empty range.
        return std::none_of(set.begin(), set.end(),
                            [&](const auto& instance) { return instance.name == name; });
      });
  EXPECT_TRUE(wentAway);
  EXPECT_EQ(recorder.find(name)->port, 52760);
}

TEST(AvahiServiceBrowserTest, WithoutADaemonItSaysSoOnceAndBrowsesWhenOneStarts) {
  auto avahi = TestAvahi::own(/*daemon=*/false);
  if (avahi.unavailable()) GTEST_SKIP() << *avahi.unavailable();
  MainQueue main;
  auto browser = AvahiServiceBrowser::make(main);
  Recorder recorder;
  recorder.start(*browser);
  ASSERT_TRUE(pumpUntil(main, [&] { return !recorder.failures.empty(); }));
  // Time for a repeated report to arrive; the comparison below then proves that there was exactly
  // one.
  main.runFor(300ms);
  EXPECT_EQ(recorder.failures, std::vector<std::string>{"Daemon not running"});

  // No daemon has run yet in this test, so this is its first start.
  ASSERT_TRUE(avahi.restartDaemon());
  // Browsing runs again: it says so with a set before anything is found.
  EXPECT_TRUE(pumpUntil(main, [&] { return !recorder.sets.empty(); }));
  // Advertised only after browsing has resumed, so the record has to reach a browser that is
  // already running.
  const std::string name = uniqueName("Late Daemon");
  ServiceAdvertisement advertisement(main, {hostIdFor(0x7c), name, std::nullopt}, true);
  advertisement.advertise(52770);
  EXPECT_TRUE(pumpUntil(main, [&] { return recorder.find(name).has_value(); }));
}

TEST(AvahiServiceBrowserTest, WithoutASystemBusBrowsingFailsOnce) {
  // Copied into a string below, because the pointer from `getenv` may stop being valid once
  // `setenv` changes the variable.
  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessaranth-bus", 1);
  {
    // Queue, browser and recorder live only in this block, so they are gone before the address is
    // put back.
    MainQueue main;
    auto browser = AvahiServiceBrowser::make(main);
    Recorder recorder;
    recorder.start(*browser);
    main.runFor(300ms);
    EXPECT_EQ(recorder.failures.size(), 1u);
    EXPECT_TRUE(recorder.sets.empty());
  }
  // A variable that was not set before is removed again; setting it to an empty text would leave a
  // different environment for later tests.
  if (saved) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace tessaranth::test
