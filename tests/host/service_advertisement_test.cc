/*
 * Exercises how a host is announced over Avahi: the TXT record's keys, the rule that turns
 * announcing off, the reported status, and the registration as avahi-browse lists it. A test
 * builds a ServiceAdvertisement on its own MainQueue, calls advertise() with a port, then keeps
 * running that queue until establishedName() or onStatus shows the result. Tests that need a
 * daemon take one from TestAvahi and skip themselves when it is unavailable. Two tests instead
 * point DBUS_SYSTEM_BUS_ADDRESS, which is state of the whole process, at a missing socket and put
 * it back afterwards.
 */
#include "host/service_advertisement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/main_queue.h"
#include "support/test_avahi.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;
using Txt = std::vector<std::pair<std::string, std::string>>;

// Sixteen bytes with only the ends set, so the hex text shows both byte order and zero padding: 10
// becomes "0a" at the front and 255 becomes "ff" at the back.
Bytes sampleId() {
  Bytes id(16, 0);
  id[0] = 10;
  id[15] = 255;
  return id;
}

TEST(ServiceAdvertisementTest, TheRecordCarriesIdentityNameAndSystem) {
  // Txt is a vector of pairs, so this comparison fixes the order of the keys as well as their
  // values.
  EXPECT_EQ(ServiceAdvertisement::txtRecord({sampleId(), "Anna's Laptop", "gnome"}),
            (Txt{{"id", "0a0000000000000000000000000000ff"},
                 {"v", "1"},
                 {"n", "Anna's Laptop"},
                 {"os", "linux"},
                 {"desktop", "gnome"}}));
  // Without a desktop the key is left out altogether, not sent with an empty value.
  EXPECT_EQ(ServiceAdvertisement::txtRecord({Bytes(16, 0), "box", std::nullopt}),
            (Txt{{"id", std::string(32, '0')}, {"v", "1"}, {"n", "box"}, {"os", "linux"}}));
}

TEST(ServiceAdvertisementTest, OffWhenTessaranthHomeIsSet) {
  // A null pointer is what getenv gives for an unset variable. Set but empty still counts as set,
  // hence the false below.
  EXPECT_TRUE(ServiceAdvertisement::enabledFrom(nullptr));
  EXPECT_FALSE(ServiceAdvertisement::enabledFrom(""));
  EXPECT_FALSE(ServiceAdvertisement::enabledFrom("/tmp/home"));
}

// Runs the main queue until `done` holds or `limit` of real time passed.
template <typename Done>
bool pumpUntil(MainQueue& main, Done done, std::chrono::seconds limit = 15s) {
  // The steady clock keeps the limit independent of changes to the wall clock. It is looked at
  // between slices of 50 ms, so the wait can run slightly past it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) main.runFor(50ms);
  // Asked once more after the loop, so a condition that came true in the last slice still counts
  // as success.
  return done();
}

// The process id keeps test processes running side by side from claiming the same name, which
// would earn one of them a " #2" and fail the comparisons with the plain name.
std::string uniqueName(const std::string& base) { return base + " " + std::to_string(::getpid()); }

TEST(ServiceAdvertisementTest, ReportsWhyItIsNotAdvertised) {
  MainQueue main;
  std::vector<HostAdvertisement> seen;
  const auto record = [&](const HostAdvertisement& status) { seen.push_back(status); };

  ServiceAdvertisement developer(main, {sampleId(), "box", std::nullopt}, false);
  developer.onStatus = record;
  // The queue is not run before the check below: when disabled, the off status has to arrive
  // during advertise() itself, and exactly once.
  developer.advertise(52702);
  EXPECT_EQ(seen, (std::vector<HostAdvertisement>{{HostAdvertisement::Kind::off, {}}}));

  // No system bus to reach a daemon on: never announced, and Avahi's reason is kept.
  seen.clear();
  const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  const std::optional<std::string> restore =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessaranth-test/bus", 1);
  {
    // The inner scope destroys this advertisement before the bus address is put back.
    ServiceAdvertisement lonely(main, {sampleId(), "box", std::nullopt}, true);
    lonely.onStatus = record;
    lonely.advertise(52702);
    // EXPECT rather than ASSERT: an ASSERT would return from the test here and leave the changed
    // bus address to the tests after it.
    EXPECT_TRUE(pumpUntil(main, [&] { return !seen.empty(); }));
  }
  // A variable that was unset must be unset again; setting it to an empty string would be a
  // different state.
  if (restore) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", restore->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  // Stops the test here if nothing was reported, since front() on an empty vector is undefined.
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.front().kind == HostAdvertisement::Kind::unavailable ||
              seen.front().kind == HostAdvertisement::Kind::waiting)
      << static_cast<int>(seen.front().kind);
  EXPECT_FALSE(seen.front().detail.empty());
}

TEST(ServiceAdvertisementAvahiTest, AvahiBrowseSeesTheRecordWithItsKeys) {
  auto avahi = TestAvahi::fixture();
  if (avahi.unavailable()) GTEST_SKIP() << *avahi.unavailable();
  MainQueue main;
  const std::string name = uniqueName("Anna's Laptop");
  ServiceAdvertisement advertisement(main, {sampleId(), name, "gnome"}, true);
  std::optional<HostAdvertisement> status;
  advertisement.onStatus = [&](const HostAdvertisement& now) { status = now; };
  advertisement.advertise(52702);
  ASSERT_TRUE(pumpUntil(main, [&] { return !advertisement.establishedName().empty(); }));
  // The name and the status are waited for separately, so the test relies on neither coming first.
  ASSERT_TRUE(pumpUntil(main, [&] { return status.has_value(); }));
  EXPECT_EQ(status, (HostAdvertisement{HostAdvertisement::Kind::advertised, {}}));
  EXPECT_EQ(advertisement.establishedName(), name);
  EXPECT_TRUE(advertisement.networkHostName().ends_with(".local"))
      << advertisement.networkHostName();

  auto record = avahi.waitFor("_tessaranth._tcp", name);
  ASSERT_TRUE(record) << "avahi-browse did not list " << name;
  EXPECT_EQ(record->port, 52702);
  EXPECT_EQ(record->address, "127.0.0.1");
  // Sorted so that the comparison does not depend on the order in which the browser lists the TXT
  // strings.
  std::sort(record->txt.begin(), record->txt.end());
  EXPECT_EQ(record->txt,
            (std::vector<std::string>{"desktop=gnome", "id=0a0000000000000000000000000000ff",
                                      "n=" + name, "os=linux", "v=1"}));

  // A new port (the listener restarted on an ephemeral one) moves the record.
  advertisement.advertise(52703);
  bool moved = false;
  // The old record may still be listed for a while, so finding the name is not enough: each round
  // runs the queue, browses again and compares the port.
  for (int i = 0; i < 50 && !moved; ++i) {
    main.runFor(100ms);
    auto again = avahi.waitFor("_tessaranth._tcp", name, 1s);
    moved = again && again->port == 52703;
  }
  EXPECT_TRUE(moved);
}

TEST(ServiceAdvertisementAvahiTest, ATakenNameGivesAvahisAlternative) {
  auto avahi = TestAvahi::fixture();
  if (avahi.unavailable()) GTEST_SKIP() << *avahi.unavailable();
  MainQueue main;
  const std::string name = uniqueName("Shared Name");
  // The two advertisements differ in id and port and share only the name, so the name alone causes
  // the collision.
  ServiceAdvertisement first(main, {Bytes(16, 1), name, std::nullopt}, true);
  first.advertise(52710);
  ASSERT_TRUE(pumpUntil(main, [&] { return !first.establishedName().empty(); }));

  ServiceAdvertisement second(main, {Bytes(16, 2), name, std::nullopt}, true);
  second.advertise(52711);
  ASSERT_TRUE(pumpUntil(main, [&] { return !second.establishedName().empty(); }));
  EXPECT_EQ(second.establishedName(), name + " #2");
  auto record = avahi.waitFor("_tessaranth._tcp", name + " #2");
  ASSERT_TRUE(record);
  // The port shows that the renamed record belongs to the second advertisement, not to the first
  // on 52710.
  EXPECT_EQ(record->port, 52711);
}

TEST(ServiceAdvertisementAvahiTest, ANameTakenOnAnotherMachineGivesAvahisAlternative) {
  auto avahi = TestAvahi::pair();
  if (avahi.unavailable()) GTEST_SKIP() << *avahi.unavailable();
  auto other = avahi.publishOnOtherMachine("Taken Name", "_tessaranth._tcp", 1111);
  ASSERT_TRUE(other);
  // The other machine's record has to be visible before ours is registered, otherwise there might
  // be no collision to resolve.
  ASSERT_TRUE(avahi.waitFor("_tessaranth._tcp", "Taken Name")) << "the other machine's record";

  MainQueue main;
  ServiceAdvertisement advertisement(main, {Bytes(16, 6), "Taken Name", std::nullopt}, true);
  advertisement.advertise(2222);
  // A daemon that has not heard the other machine's answer yet establishes the name first and
  // takes the alternative when the collision comes (a loaded machine answers late).
  EXPECT_TRUE(pumpUntil(main, [&] { return advertisement.establishedName() == "Taken Name #2"; }))
      << "established as \"" << advertisement.establishedName() << "\"";
  auto record = avahi.waitFor("_tessaranth._tcp", "Taken Name #2");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->port, 2222);
  // Only the service name takes the suffix; the "n" key keeps the name that was asked for.
  EXPECT_NE(std::find(record->txt.begin(), record->txt.end(), "n=Taken Name"), record->txt.end());
}

TEST(ServiceAdvertisementAvahiTest, RegistersAgainWhenTheDaemonRestarts) {
  auto avahi = TestAvahi::own();
  if (avahi.unavailable()) GTEST_SKIP() << *avahi.unavailable();
  MainQueue main;
  const std::string name = uniqueName("Restarting");
  ServiceAdvertisement advertisement(main, {Bytes(16, 3), name, std::nullopt}, true);
  advertisement.advertise(52720);
  ASSERT_TRUE(pumpUntil(main, [&] { return !advertisement.establishedName().empty(); }));

  ASSERT_TRUE(avahi.restartDaemon());
  // The new daemon knows nothing of the old one's records: it lists ours only if we registered
  // again.
  std::optional<TestAvahi::Record> record;
  // The name was already established before the restart, so the proof is taken from browsing. Each
  // round first runs the queue, giving the advertisement a turn to register, then looks for up to
  // a second.
  for (int i = 0; i < 15 && !record; ++i) {
    main.runFor(200ms);
    record = avahi.waitFor("_tessaranth._tcp", name, 1s);
  }
  ASSERT_TRUE(record) << "not registered again";
  EXPECT_EQ(record->port, 52720);
}

TEST(ServiceAdvertisementAvahiTest, ADaemonThatStartsLaterGetsTheRecord) {
  auto avahi = TestAvahi::own(/*daemon=*/false);
  if (avahi.unavailable()) GTEST_SKIP() << *avahi.unavailable();
  MainQueue main;
  const std::string name = uniqueName("Early Riser");
  ServiceAdvertisement advertisement(main, {Bytes(16, 5), name, std::nullopt}, true);
  advertisement.advertise(52740);
  // Time for the attempt to run with no daemon there; the name must still be empty, so the later
  // success can only come from the daemon's start.
  main.runFor(300ms);
  EXPECT_TRUE(advertisement.establishedName().empty());

  // No daemon was started with the fixture, so this starts the first one. advertise() is not
  // called again: the earlier request has to be carried out by itself.
  ASSERT_TRUE(avahi.restartDaemon());
  EXPECT_TRUE(pumpUntil(main, [&] { return advertisement.establishedName() == name; }));
  std::optional<TestAvahi::Record> record;
  for (int i = 0; i < 10 && !record; ++i) {
    main.runFor(200ms);
    record = avahi.waitFor("_tessaranth._tcp", name, 1s);
  }
  ASSERT_TRUE(record);
  EXPECT_EQ(record->port, 52740);
}

TEST(ServiceAdvertisementAvahiTest, WithoutADaemonTheHostGoesOnQuietly) {
  // A bus address that leads nowhere: no daemon can answer.
  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessaranth-bus", 1);
  {
    MainQueue main;
    ServiceAdvertisement advertisement(main, {Bytes(16, 4), "Nobody", std::nullopt}, true);
    advertisement.advertise(52730);
    // A fixed time instead of pumpUntil, because the expected outcome is that nothing happens.
    main.runFor(500ms);
    EXPECT_TRUE(advertisement.establishedName().empty());
    EXPECT_FALSE(advertisement.networkHostName().empty());  // the kernel's host name
    // Withdrawing must also work when no record was ever established.
    advertisement.withdraw();
  }
  if (saved) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace tessaranth::test
