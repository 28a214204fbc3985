// A stranger that reopens its connections as fast as the host closes them, from one address or
// from several, while a paired device links from another: the device gets a session on every
// try, also right after the stranger's handshakes all reached their deadline at once and it
// reconnected, and its finished session is never closed to make room for the stranger. The host
// is this program's own in the test's process, with real sockets; its sessions run on a manual
// clock, so the test decides when the handshake deadline comes.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/in_process_host.h"
#include "support/loopback_tcp.h"
#include "support/manual_clock.h"
#include "support/test_peer.h"
#include "wire/framed_connection.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// The stranger: `count` connections from `source` (a loopback address) that say nothing, each
// opened again the moment the host ends it. It counts the endings of the connections it opened in
// the current round.
class ReconnectingStranger {
 public:
  ReconnectingStranger(std::uint16_t port, std::size_t count, std::string source = "127.0.0.2")
      : port_(port), count_(count), source_(std::move(source)) {
    thread_ = std::thread([this] { run(); });
  }
  ~ReconnectingStranger() {
    stop_ = true;
    thread_.join();
  }
  ReconnectingStranger(const ReconnectingStranger&) = delete;
  ReconnectingStranger& operator=(const ReconnectingStranger&) = delete;

  // From now on only the connections opened from now on count.
  void nextRound() {
    std::lock_guard lock(mutex_);
    ++round_;
    ended_ = 0;
  }
  // How many connections of this round the host has ended.
  std::size_t ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  struct Connection {
    UniqueFd fd;
    std::uint64_t round = 0;
  };

  Connection open() {
    for (;;) {
      std::uint64_t round = 0;
      {
        std::lock_guard lock(mutex_);
        round = round_;
      }
      try {
        return {connectLoopbackFrom(source_.c_str(), port_), round};
      } catch (const std::runtime_error&) {
        std::this_thread::sleep_for(1ms);  // a moment without a free port: try again
      }
    }
  }

  void run() {
    std::vector<Connection> connections;
    for (std::size_t i = 0; i < count_; ++i) connections.push_back(open());
    std::vector<pollfd> entries(count_);
    while (!stop_) {
      for (std::size_t i = 0; i < count_; ++i) entries[i] = {connections[i].fd.get(), POLLIN, 0};
      if (::poll(entries.data(), entries.size(), 5) <= 0) continue;
      for (std::size_t i = 0; i < count_; ++i) {
        if (entries[i].revents == 0) continue;
        char byte;
        if (::recv(entries[i].fd, &byte, 1, MSG_DONTWAIT) > 0) continue;  // the host said nothing
        {
          std::lock_guard lock(mutex_);
          if (connections[i].round == round_) ++ended_;
        }
        connections[i] = open();
      }
    }
  }

  const std::uint16_t port_;
  const std::size_t count_;
  const std::string source_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::uint64_t round_ = 0;
  std::size_t ended_ = 0;
  std::thread thread_;
};

InProcessHost::Options onClock(std::shared_ptr<ManualClock> sessionClock) {
  InProcessHost::Options options;
  options.sessionClock = std::move(sessionClock);
  return options;
}

// A host in this process whose sessions run on a manual clock, and its paired device.
struct HostAndDevice {
  std::shared_ptr<ManualClock> sessionClock = std::make_shared<ManualClock>();
  InProcessHost host{onClock(sessionClock)};
  const Bytes deviceId = randomBytes(16);
  PairedDevice device;

  bool start() {
    if (!host.start()) return false;
    device = host.store().addDevice(deviceId, "Pixel");
    return true;
  }

  // The device dials from 127.0.0.1, resumes with its key and becomes the live link.
  std::shared_ptr<TestPeer> link() {
    auto queue = SerialQueue::make("tessaranth.test.device");
    auto peer = TestPeer::make(
        FramedConnection::make(connectLoopback(host.port()).release(), queue), queue);
    TestPeer::Options resume;
    resume.deviceId = deviceId;
    peer->resume(device.key, host.store().hostId(), resume);
    // A link takes milliseconds; the limit is a margin for a loaded machine, not the measure.
    EXPECT_TRUE(host.eventually([&] { return host.controller().active() != nullptr; }, 5s))
        << peer->state().failure();
    EXPECT_TRUE(peer->waitFor([](const TestPeer::State& state) { return state.established; }));
    return peer;
  }
};

TEST(HostHandshakeFloodTest, APairedDeviceLinksOnEveryTryWhileAStrangerKeepsReconnecting) {
  HostAndDevice rig;
  ASSERT_TRUE(rig.start());
  InProcessHost& host = rig.host;

  // More connections than there are sessions, so that the host turns some away whatever its rule.
  ReconnectingStranger stranger(host.port(), 12);
  // The stranger holds all it can once the host has turned away a few of the connections it made
  // since the round began.
  const auto strangerInPlace = [&] {
    return host.eventually([&] { return stranger.ended() >= 8; });
  };
  ASSERT_TRUE(strangerInPlace());

  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    const std::shared_ptr<TestPeer> peer = rig.link();
    ASSERT_FALSE(::testing::Test::HasFailure());

    peer->close();
    ASSERT_TRUE(host.eventually([&] { return host.controller().active() == nullptr; }));
    // Every handshake the stranger holds reaches its deadline at once (the watchdog's next check
    // closes it), and it reconnects at once.
    stranger.nextRound();
    rig.sessionClock->advance(Session::kHandshakeTime + 2s);
    ASSERT_TRUE(strangerInPlace());
  }
}

// Strangers at several addresses, eight reconnecting connections each: between them they could
// hold every session in unfinished handshakes. The device still links on every try, and while it
// is linked the strangers' reconnecting never closes it.
struct SourcesCase {
  const char* label;
  std::vector<std::string> addresses;
};

void PrintTo(const SourcesCase& c, std::ostream* out) { *out << c.label; }

class StrangersAtSeveralAddresses : public ::testing::TestWithParam<SourcesCase> {};

TEST_P(StrangersAtSeveralAddresses, APairedDeviceLinksOnEveryTryAndStaysLinked) {
  HostAndDevice rig;
  ASSERT_TRUE(rig.start());
  InProcessHost& host = rig.host;

  std::vector<std::unique_ptr<ReconnectingStranger>> strangers;
  for (const std::string& address : GetParam().addresses) {
    strangers.push_back(std::make_unique<ReconnectingStranger>(host.port(), 8, address));
  }
  const auto nextRound = [&] {
    for (auto& stranger : strangers) stranger->nextRound();
  };
  // Every stranger has had a few of its connections of this round ended by the host.
  const auto strangersInPlace = [&] {
    return host.eventually([&] {
      return std::all_of(strangers.begin(), strangers.end(),
                         [](const auto& stranger) { return stranger->ended() >= 8; });
    });
  };
  ASSERT_TRUE(strangersInPlace());

  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    const std::shared_ptr<TestPeer> peer = rig.link();
    ASSERT_FALSE(::testing::Test::HasFailure());
    const std::shared_ptr<Session> live = host.controller().active();

    nextRound();
    ASSERT_TRUE(strangersInPlace());  // the strangers went on while the device was linked
    EXPECT_EQ(host.controller().active(), live);
    EXPECT_FALSE(peer->state().closed);

    peer->close();
    ASSERT_TRUE(host.eventually([&] { return host.controller().active() == nullptr; }));
    // Every handshake the strangers hold reaches its deadline at once (the watchdog's next check
    // closes it), and they reconnect at once.
    nextRound();
    rig.sessionClock->advance(Session::kHandshakeTime + 2s);
    ASSERT_TRUE(strangersInPlace());
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostHandshakeFloodTest, StrangersAtSeveralAddresses,
    ::testing::Values(SourcesCase{"two_addresses", {"127.0.0.3", "127.0.0.4"}},
                      SourcesCase{"three_addresses", {"127.0.0.3", "127.0.0.4", "127.0.0.5"}}),
    [](const ::testing::TestParamInfo<SourcesCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tessaranth::test
