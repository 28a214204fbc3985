#include "host/network_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/line_pace.h"
#include "base/main_queue.h"
#include "platform/ipv6_prefix.h"
#include "support/captured_stderr.h"
#include "support/loopback_tcp.h"
#include "support/manual_clock.h"
#include "wire/tcp_options.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// The log's lines on standard error, for the refusal line (read once, before the first line).
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

// True once the peer ended the connection (a read gives end of stream or a reset).
bool endedByPeer(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// A connection attempt that may fail: the descriptor, or nothing when refused.
UniqueFd tryConnect(int family, std::uint16_t port) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  int result = -1;
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (result != 0) return {};
  return fd;
}

class NetworkListenerTest : public ::testing::Test {
 protected:
  std::shared_ptr<NetworkListener> makeListener(std::uint16_t port) {
    return NetworkListener::make(
        main, {listening, lastError},
        {.port = port,
         .sessionCount = [this] { return sessions; },
         .handshakes = [this] { return unfinished; },
         .giveWay =
             [this](const std::string& id, std::function<void()> closed) {
               if (!giveWay(id)) return false;
               closes.push_back(std::move(closed));
               if (!holdCloses) runCloses();
               return true;
             },
         .onConnection =
             [this](std::shared_ptr<FramedConnection> transport, std::shared_ptr<SerialQueue>,
                    const std::string& source) {
               ++sessions;
               if (handshaking) unfinished.push_back({std::to_string(transports.size()), source});
               transports.push_back(std::move(transport));
               sources.push_back(source);
             },
         .onReady = [this](std::uint16_t port) { readyPorts.push_back(port); },
         .sessionClock = clock,
         .onLinkPrefixes =
             [this] {
               ++prefixReadings;
               return onLink;
             }});
  }

  // Holds `count` unfinished handshakes from `source` that no connection stands for.
  void holdHandshakes(const std::string& source, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      unfinished.push_back({"held " + source + " " + std::to_string(i), source});
    }
  }
  // The oldest unfinished handshake from `source` finishes: from now on it counts as a session.
  void finishOne(const std::string& source) {
    const auto found = std::find_if(unfinished.begin(), unfinished.end(),
                                    [&](const auto& entry) { return entry.source == source; });
    ASSERT_NE(found, unfinished.end());
    unfinished.erase(found);
  }
  // As the host controller does: an unfinished handshake's session closes; a finished one stays.
  bool giveWay(const std::string& id) {
    const auto found = std::find_if(unfinished.begin(), unfinished.end(),
                                    [&](const auto& entry) { return entry.id == id; });
    if (found == unfinished.end()) return false;
    unfinished.erase(found);
    gaveWay.push_back(id);
    if (!id.starts_with("held")) {
      transports.at(std::stoul(id)).reset();  // unstarted: letting go closes the socket
      --sessions;  // at once here; the controller counts it until its close has run
    }
    return true;
  }

  // Runs the main queue until `done` holds, for at most a few seconds of real time.
  template <typename Done>
  bool pumpUntil(Done done) {
    for (int i = 0; i < 250; ++i) {
      if (done()) return true;
      main.runFor(20ms);
    }
    return done();
  }

  // Moves virtual time and runs what the timers queued.
  void advance(Duration d) {
    clock->advance(d);
    main.poll();
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  MainQueue main{clock};
  Published<bool> listening{false};
  Published<std::optional<std::string>> lastError;
  std::size_t sessions = 0;
  // Whether each adopted connection counts as an unfinished handshake of its source.
  bool handshaking = false;
  // What handshakes() answers, oldest first: each adopted connection counts until it finishes.
  std::vector<StartLimit::Handshake> unfinished;
  std::vector<std::string> gaveWay;  // the ids closed for room, in order
  // What runs once each of those has closed; run at once unless the test holds them.
  std::vector<std::function<void()>> closes;
  bool holdCloses = false;
  void runCloses() {
    for (auto& closed : std::exchange(closes, {})) closed();
  }
  std::vector<Ipv6Prefix> onLink;  // what the interfaces' prefixes read as
  int prefixReadings = 0;
  std::vector<std::shared_ptr<FramedConnection>> transports;
  std::vector<std::string> sources;  // of the adopted connections, in order
  std::vector<std::uint16_t> readyPorts;
};

TEST_F(NetworkListenerTest, TheNinthConnectionIsClosedAndATenthTakenOnceASessionEnds) {
  lastError = std::string("Launch at login failed");
  auto listener = makeListener(0);
  listener->start();
  ASSERT_TRUE(*listening);
  EXPECT_EQ(*lastError, std::nullopt);  // ready clears any earlier sentence
  const std::uint16_t port = listener->port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(readyPorts, std::vector<std::uint16_t>{port});

  std::vector<UniqueFd> clients;
  for (int i = 0; i < 9; ++i) {
    clients.push_back(connectLoopback(port));
    // One at a time, so that the ninth is the ninth accepted.
    ASSERT_TRUE(pumpUntil([&] {
      return sessions == static_cast<std::size_t>(std::min(i + 1, 8)) &&
             (i < 8 || endedByPeer(clients[8].get()));
    })) << "connection "
        << i + 1;
  }
  EXPECT_EQ(sessions, 8u);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(endedByPeer(clients[i].get())) << i;

  // One session ends: the next connection is adopted.
  --sessions;
  auto tenth = connectLoopback(port);
  ASSERT_TRUE(pumpUntil([&] { return sessions == 8; }));
  EXPECT_EQ(transports.size(), 9u);
  EXPECT_FALSE(endedByPeer(tenth.get()));
}

// A stranger's unfinished handshakes hold at most half the sessions: its next connection is
// closed at once while another address still gets in, and a handshake that finishes frees its
// place.
TEST_F(NetworkListenerTest, ASourceHoldsAtMostHalfTheSessionsInUnfinishedHandshakes) {
  auto listener = makeListener(0);
  listener->start();
  ASSERT_TRUE(*listening);
  const std::uint16_t port = listener->port();
  handshaking = true;

  std::vector<UniqueFd> stranger;
  for (std::size_t i = 0; i < NetworkListener::kMaxHandshakesPerSource; ++i) {
    stranger.push_back(connectLoopbackFrom("127.0.0.2", port));
    ASSERT_TRUE(pumpUntil([&] { return sessions == i + 1; })) << "connection " << i + 1;
  }
  EXPECT_EQ(sources, std::vector<std::string>(4, "127.0.0.2"));

  CapturedStderr log;
  auto fifth = connectLoopbackFrom("127.0.0.2", port);
  ASSERT_TRUE(pumpUntil([&] { return endedByPeer(fifth.get()); }));
  EXPECT_EQ(sessions, 4u);
  EXPECT_NE(
      log.text().find("host: closed a connection from 127.0.0.2: 4 of its links are still in their "
                      "handshake\n"),
      std::string::npos)
      << log.text();

  auto device = connectLoopback(port);
  ASSERT_TRUE(pumpUntil([&] { return sessions == 5; }));
  EXPECT_EQ(sources.back(), "127.0.0.1");
  EXPECT_FALSE(endedByPeer(device.get()));

  finishOne("127.0.0.2");  // one of them finished its handshake: it counts only as a session
  auto again = connectLoopbackFrom("127.0.0.2", port);
  ASSERT_TRUE(pumpUntil([&] { return sessions == 6; }));
  EXPECT_FALSE(endedByPeer(again.get()));
  for (const auto& fd : stranger) EXPECT_FALSE(endedByPeer(fd.get()));
}

// Strangers at several addresses fill every slot with unfinished handshakes; a paired device's
// connection still gets one, in place of the oldest handshake of the source holding the most.
struct FilledSlotsCase {
  const char* label;
  std::vector<const char*> strangers;  // the addresses, in the order their connections came
  std::size_t room;                    // the index of the connection that gives way
};

void PrintTo(const FilledSlotsCase& c, std::ostream* out) { *out << c.label; }

class FilledSlots : public NetworkListenerTest,
                    public ::testing::WithParamInterface<FilledSlotsCase> {};

TEST_P(FilledSlots, ANewConnectionTakesTheOldestHandshakeOfTheSourceHoldingMost) {
  const FilledSlotsCase& c = GetParam();
  auto listener = makeListener(0);
  listener->start();
  ASSERT_TRUE(*listening);
  const std::uint16_t port = listener->port();
  handshaking = true;

  std::vector<UniqueFd> strangers;
  for (const char* address : c.strangers) {
    strangers.push_back(connectLoopbackFrom(address, port));
    ASSERT_TRUE(pumpUntil([&] { return transports.size() == strangers.size(); }));
  }
  ASSERT_EQ(sessions, NetworkListener::kMaxSessions);

  CapturedStderr log;
  // The handshake's close comes round on its own queue, later than the decision: the line
  // waits for it.
  holdCloses = true;
  auto device = connectLoopback(port);
  ASSERT_TRUE(pumpUntil([&] { return sources.back() == "127.0.0.1"; }));
  EXPECT_EQ(gaveWay, std::vector<std::string>{std::to_string(c.room)});
  EXPECT_EQ(sessions, NetworkListener::kMaxSessions);
  EXPECT_EQ(log.text().find("host: closed a handshake"), std::string::npos) << log.text();
  holdCloses = false;
  runCloses();
  ASSERT_TRUE(pumpUntil([&] { return endedByPeer(strangers[c.room].get()); }));
  for (std::size_t i = 0; i < strangers.size(); ++i) {
    if (i != c.room) {
      EXPECT_FALSE(endedByPeer(strangers[i].get())) << i;
    }
  }
  EXPECT_FALSE(endedByPeer(device.get()));
  EXPECT_NE(log.text().find("host: closed a handshake from " + std::string(c.strangers[c.room]) +
                            " to make room for a connection from 127.0.0.1\n"),
            std::string::npos)
      << log.text();

  // The device finishes its handshake. The strangers go on reconnecting, from their addresses
  // and from a new one, which takes places from their other handshakes until the shares are
  // even: the device's finished session is never one of them.
  const std::string deviceId = std::to_string(transports.size() - 1);
  finishOne("127.0.0.1");
  const std::size_t gaveWayBefore = gaveWay.size();
  for (std::size_t i = 0; i < 2 * NetworkListener::kMaxSessions; ++i) {
    const std::size_t adopted = transports.size();
    const char* from = i % 2 == 0 ? "127.0.0.6" : c.strangers[i % c.strangers.size()];
    auto again = connectLoopbackFrom(from, port);
    ASSERT_TRUE(pumpUntil([&] { return transports.size() > adopted || endedByPeer(again.get()); }))
        << i;
    strangers.push_back(std::move(again));
  }
  EXPECT_GT(gaveWay.size(), gaveWayBefore);
  EXPECT_EQ(std::count(gaveWay.begin(), gaveWay.end(), deviceId), 0);
  EXPECT_FALSE(endedByPeer(device.get()));
  EXPECT_EQ(sessions, NetworkListener::kMaxSessions);
}

INSTANTIATE_TEST_SUITE_P(
    NetworkListenerTest, FilledSlots,
    ::testing::Values(
        FilledSlotsCase{"two_addresses",
                        {"127.0.0.3", "127.0.0.4", "127.0.0.3", "127.0.0.4", "127.0.0.3",
                         "127.0.0.4", "127.0.0.3", "127.0.0.4"},
                        0},
        // The oldest handshake is 127.0.0.5's, which holds fewer: the first of 127.0.0.3's goes.
        FilledSlotsCase{"three_addresses",
                        {"127.0.0.5", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.3",
                         "127.0.0.4", "127.0.0.3", "127.0.0.4"},
                        1}),
    [](const ::testing::TestParamInfo<FilledSlotsCase>& info) { return info.param.label; });

// Whether an IPv6 peer is on the host's link follows the interfaces' prefixes, read again once
// the last reading is old, not for every connection.
TEST_F(NetworkListenerTest, AnIPv6PeerOnTheHostsLinkCountsWholeAndThePrefixesAreReadAgainLater) {
  auto listener = makeListener(0);
  listener->start();
  ASSERT_TRUE(*listening);
  Ipv6Prefix loopbackLink;  // ::/64, as if ::1 were on one of the host's LANs
  loopbackLink.length = 64;
  onLink = {loopbackLink};
  auto first = tryConnect(AF_INET6, listener->port());
  if (!first) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ASSERT_TRUE(pumpUntil([&] { return sessions == 1; }));
  EXPECT_EQ(sources.back(), "::1");

  onLink.clear();  // the host left that link
  auto second = tryConnect(AF_INET6, listener->port());
  ASSERT_TRUE(pumpUntil([&] { return sessions == 2; }));
  EXPECT_EQ(sources.back(), "::1");
  EXPECT_EQ(prefixReadings, 1);

  advance(NetworkListener::kPrefixRefresh);
  auto third = tryConnect(AF_INET6, listener->port());
  ASSERT_TRUE(pumpUntil([&] { return sessions == 3; }));
  EXPECT_EQ(sources.back(), "::/64");
  EXPECT_EQ(prefixReadings, 2);
}

// A stranger decides how often it is refused: a few lines, then the last one with the count of
// those held once its window is over.
TEST_F(NetworkListenerTest, RefusalsOfOneSourceArePacedInTheLog) {
  auto listener = makeListener(0);
  listener->start();
  ASSERT_TRUE(*listening);
  holdHandshakes("127.0.0.2", NetworkListener::kMaxHandshakesPerSource);
  CapturedStderr log;
  constexpr int kRefused = 12;
  for (int i = 0; i < kRefused; ++i) {
    auto refused = connectLoopbackFrom("127.0.0.2", listener->port());
    ASSERT_TRUE(pumpUntil([&] { return endedByPeer(refused.get()); })) << i;
  }
  const std::string line =
      "host: closed a connection from 127.0.0.2: 4 of its links are still in their handshake";
  const auto count = [&](const std::string& text) {
    std::size_t found = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      ++found;
    }
    return found;
  };
  EXPECT_EQ(count(log.text()), static_cast<std::size_t>(LinePace::kBurst)) << log.text();
  advance(LinePace::kQuiet);
  const std::string more =
      line + " (" + std::to_string(kRefused - LinePace::kBurst - 1) + " more)\n";
  EXPECT_NE(log.text().find(more), std::string::npos) << log.text();
  EXPECT_EQ(count(log.text()), static_cast<std::size_t>(LinePace::kBurst) + 1) << log.text();
  EXPECT_EQ(sessions, 0u);
}

// A source whose handshakes keep ending unfinished (given way here, failed as the owner says)
// waits, its connections closed on arrival with nothing made for them, while other sources get
// in; a single failure costs no wait, and the wait ends.
TEST_F(NetworkListenerTest, ASourceWhoseHandshakesKeepEndingUnfinishedWaitsAtTheDoor) {
  auto listener = makeListener(0);
  listener->start();
  ASSERT_TRUE(*listening);
  const std::uint16_t port = listener->port();
  const auto adopted = [&](const char* from) {
    const std::size_t before = transports.size();
    auto fd = connectLoopbackFrom(from, port);
    if (!pumpUntil([&] { return transports.size() > before || endedByPeer(fd.get()); })) {
      ADD_FAILURE() << "neither adopted nor closed";
    }
    return transports.size() > before;
  };

  listener->handshakeFailed("127.0.0.2");
  EXPECT_TRUE(adopted("127.0.0.2")) << "one failure, say a wrong key once, costs no wait";

  // Every place taken: two handshakes of 127.0.0.3 give way to a newcomer.
  holdHandshakes("127.0.0.3", NetworkListener::kMaxHandshakesPerSource);
  holdHandshakes("127.0.0.4", NetworkListener::kMaxHandshakesPerSource - 1);
  sessions = NetworkListener::kMaxSessions;
  EXPECT_TRUE(adopted("127.0.0.5"));
  EXPECT_TRUE(adopted("127.0.0.5"));
  EXPECT_EQ(gaveWay, (std::vector<std::string>{"held 127.0.0.3 0", "held 127.0.0.3 1"}));

  listener->handshakeFailed("127.0.0.2");
  CapturedStderr log;
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(adopted("127.0.0.2")) << i;
    EXPECT_FALSE(adopted("127.0.0.3")) << i;
  }
  EXPECT_EQ(gaveWay.size(), 2u);
  const std::string line =
      "host: closed a connection from 127.0.0.2: its handshakes keep ending unfinished, so it "
      "waits 1 s more\n";
  EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
  std::size_t lines = 0;
  for (auto at = log.text().find("keep ending unfinished"); at != std::string::npos;
       at = log.text().find("keep ending unfinished", at + 1)) {
    ++lines;
  }
  EXPECT_LE(lines, static_cast<std::size_t>(2 * LinePace::kBurst)) << log.text();

  // A source with no strikes still takes a place; the waits end.
  EXPECT_TRUE(adopted("127.0.0.6"));
  advance(SourcePenalties::kFirstWait);
  EXPECT_TRUE(adopted("127.0.0.2"));
}

TEST_F(NetworkListenerTest, AcceptsIPv6AndIPv4OnOnePort) {
  auto listener = makeListener(0);
  listener->start();
  ASSERT_TRUE(*listening);
  auto v4 = tryConnect(AF_INET, listener->port());
  ASSERT_TRUE(v4);
  ASSERT_TRUE(pumpUntil([&] { return sessions == 1; }));
  auto v6 = tryConnect(AF_INET6, listener->port());
  if (!v6) GTEST_SKIP() << "no IPv6 loopback on this machine";
  EXPECT_TRUE(pumpUntil([&] { return sessions == 2; }));
}

// An accepted socket keeps little unsent in the kernel, as the viewer's own do: the session's
// pongs and video frames would otherwise wait behind megabytes of a large record there.
TEST_F(NetworkListenerTest, AnAcceptedSocketKeepsLittleUnsentInTheKernel) {
  auto listener = makeListener(0);
  listener->start();
  ASSERT_TRUE(*listening);
  auto client = tryConnect(AF_INET, listener->port());
  ASSERT_TRUE(client);
  ASSERT_TRUE(pumpUntil([&] { return sessions == 1; }));
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ASSERT_EQ(::getsockname(client.get(), reinterpret_cast<sockaddr*>(&local), &size), 0);
  // The accepted end is the socket of this process whose peer is the client.
  int accepted = -1;
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in6 peer{};
    socklen_t peerSize = sizeof peer;
    if (fd == client.get() ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
      continue;
    }
    if (ntohs(peer.sin6_port) == ntohs(local.sin_port)) accepted = fd;
  }
  ASSERT_GE(accepted, 0);
  int lowWater = 0;
  socklen_t lowSize = sizeof lowWater;
  ASSERT_EQ(::getsockopt(accepted, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, &lowSize), 0);
  EXPECT_EQ(lowWater, kLinkUnsentLowWater);
}

TEST_F(NetworkListenerTest, APortInUseIsTriedAgainEveryThreeSeconds) {
  auto holder = makeListener(0);
  holder->start();
  const std::uint16_t port = holder->port();
  Published<bool> otherListening{false};
  Published<std::optional<std::string>> otherError;
  auto listener = NetworkListener::make(main, {otherListening, otherError},
                                        {.port = port,
                                         .sessionCount = [] { return 0; },
                                         .handshakes = {},
                                         .giveWay = {},
                                         .onConnection = {},
                                         .onReady = {}});
  listener->start();
  EXPECT_FALSE(*otherListening);
  EXPECT_EQ(*otherError,
            "Can't listen on port " + std::to_string(port) + ": Address already in use");

  advance(3s);  // still taken: the next attempt fails the same way
  EXPECT_FALSE(*otherListening);
  ASSERT_TRUE(otherError->has_value());

  holder->cancel();
  EXPECT_FALSE(*listening);
  advance(2900ms);
  EXPECT_FALSE(*otherListening);  // not before the three seconds are up
  advance(100ms);
  EXPECT_TRUE(*otherListening);
  EXPECT_EQ(*otherError, std::nullopt);
  EXPECT_EQ(listener->port(), port);
}

// The listening socket of this process on `port`, found among its descriptors.
int listeningSocketOn(std::uint16_t port) {
  for (int fd = 0; fd < 4096; ++fd) {
    int accepting = 0;
    socklen_t length = sizeof accepting;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || !accepting) {
      continue;
    }
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) continue;
    const auto bound = address.ss_family == AF_INET6
                           ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                           : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (bound == port) return fd;
  }
  return -1;
}

TEST_F(NetworkListenerTest, AFailedListenerIsDroppedAndStartedAgainAfterTwoSeconds) {
  auto listener = makeListener(0);
  listener->start();
  ASSERT_TRUE(*listening);
  const std::uint16_t first = listener->port();
  int errors = 0;
  lastError.observe([&](const std::optional<std::string>& error) { errors += error ? 1 : 0; });

  // Shutting a listening socket down makes its pending accept fail (EINVAL): an accept error
  // that is not one aborted connection.
  const int fd = listeningSocketOn(first);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
  ASSERT_TRUE(pumpUntil([&] { return !*listening; }));
  ASSERT_TRUE(lastError->has_value());
  EXPECT_TRUE(lastError->value().starts_with("Network listener failed: ")) << **lastError;

  // No busy loop: one failure, and nothing more until the two seconds are up.
  main.runFor(200ms);
  advance(1900ms);
  EXPECT_FALSE(*listening);
  EXPECT_EQ(errors, 1);
  advance(100ms);
  EXPECT_TRUE(*listening);
  EXPECT_EQ(*lastError, std::nullopt);
  EXPECT_EQ(readyPorts.size(), 2u);
  auto client = connectLoopback(listener->port());
  EXPECT_TRUE(pumpUntil([&] { return sessions == 1; }));
}

TEST_F(NetworkListenerTest, CancelStopsListeningAndRetrying) {
  auto listener = makeListener(0);
  listener->start();
  const std::uint16_t port = listener->port();
  listener->cancel();
  EXPECT_FALSE(*listening);
  // The socket closes on the listener's queue; the port is then refused.
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = !tryConnect(AF_INET, port);
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
  advance(10s);
  EXPECT_FALSE(*listening);
  EXPECT_EQ(clock->pendingWakeups(), 0u);
}

TEST_F(NetworkListenerTest, SentencesForTheUser) {
  EXPECT_EQ(NetworkListener::cannotListen(52701, "Address already in use"),
            "Can't listen on port 52701: Address already in use");
  EXPECT_EQ(NetworkListener::failed("Too many open files"),
            "Network listener failed: Too many open files");
}

}  // namespace
}  // namespace tessaranth::test
