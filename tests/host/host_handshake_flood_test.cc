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
#include "viewer/client_handshake.h"
#include "wire/byte_writer.h"
#include "wire/framed_connection.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// The stranger: `count` connections from `source` (a loopback address) that send `greeting`
// (nothing, a byte, a whole hello) and then nothing more, each opened again the moment the host
// ends it. It counts the endings of the connections it opened in the current round.
class ReconnectingStranger {
 public:
  ReconnectingStranger(std::uint16_t port, std::size_t count, std::string source = "127.0.0.2",
                       Bytes greeting = {})
      : port_(port), count_(count), source_(std::move(source)), greeting_(std::move(greeting)) {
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
        Connection connection{connectLoopbackFrom(source_.c_str(), port_), round};
        // A host that closed it at once may refuse the bytes: the read below sees the end.
        if (!greeting_.empty()) {
          [[maybe_unused]] const auto sent = ::send(connection.fd.get(), greeting_.data(),
                                                    greeting_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return connection;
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
        char answer[512];
        if (::recv(entries[i].fd, answer, sizeof answer, MSG_DONTWAIT) > 0) continue;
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
  const Bytes greeting_;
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

// Strangers at several addresses, each with its reconnecting connections.
class Strangers {
 public:
  Strangers(InProcessHost& host, const std::vector<std::string>& addresses, Bytes greeting = {})
      : host_(host) {
    for (const std::string& address : addresses) {
      strangers_.push_back(
          std::make_unique<ReconnectingStranger>(host.port(), 8, address, greeting));
    }
  }

  void nextRound() {
    for (auto& stranger : strangers_) stranger->nextRound();
  }
  // Every stranger has had a few of its connections of this round ended by the host.
  bool inPlace() {
    return host_.eventually([&] {
      return std::all_of(strangers_.begin(), strangers_.end(),
                         [](const auto& stranger) { return stranger->ended() >= 8; });
    });
  }

 private:
  InProcessHost& host_;
  std::vector<std::unique_ptr<ReconnectingStranger>> strangers_;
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

  Strangers strangers(host, GetParam().addresses);
  ASSERT_TRUE(strangers.inPlace());

  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    const std::shared_ptr<TestPeer> peer = rig.link();
    ASSERT_FALSE(::testing::Test::HasFailure());
    const std::shared_ptr<Session> live = host.controller().active();

    strangers.nextRound();
    ASSERT_TRUE(strangers.inPlace());  // the strangers went on while the device was linked
    EXPECT_EQ(host.controller().active(), live);
    EXPECT_FALSE(peer->state().closed);

    peer->close();
    ASSERT_TRUE(host.eventually([&] { return host.controller().active() == nullptr; }));
    // Every handshake the strangers hold reaches its deadline at once (the watchdog's next check
    // closes it), and they reconnect at once.
    strangers.nextRound();
    rig.sessionClock->advance(Session::kHandshakeTime + 2s);
    ASSERT_TRUE(strangers.inPlace());
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostHandshakeFloodTest, StrangersAtSeveralAddresses,
    ::testing::Values(SourcesCase{"two_addresses", {"127.0.0.3", "127.0.0.4"}},
                      SourcesCase{"three_addresses", {"127.0.0.3", "127.0.0.4", "127.0.0.5"}}),
    [](const ::testing::TestParamInfo<SourcesCase>& info) { return info.param.label; });

// Strangers at as many addresses as there are free places, or more, each reconnecting the moment
// the host closes a connection: whenever every stranger holds a place, the one that just lost its
// own holds none. Idle paired devices hold the other places. The paired device still links on
// nine tries of ten at least, also from the far end of a 20 ms round trip, where its handshake
// stays unfinished for tens of milliseconds; the idle devices stay linked throughout, and so does
// the device while it is linked.
enum class Greeting { oneByte, validHello };

struct CrowdCase {
  const char* label;
  std::size_t addresses;  // 127.0.0.10 on
  std::size_t linked;     // idle paired devices linked before the strangers come
  Greeting greeting;      // a byte, or a valid hello with the paired device's id and then no proof
  Duration delay;         // the device's wait before each of its handshake frames
};

void PrintTo(const CrowdCase& c, std::ostream* out) { *out << c.label; }

class StrangersAtAsManyAddressesAsPlaces : public ::testing::TestWithParam<CrowdCase> {};

// Frames `frame` as the link does: its length in four bytes, big-endian, then the frame.
Bytes framed(const Bytes& frame) {
  const auto length = static_cast<std::uint32_t>(frame.size());
  Bytes bytes{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
              static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

TEST_P(StrangersAtAsManyAddressesAsPlaces, APairedDeviceLinksOnNineTriesOfTenAndIdleLinksStay) {
  const CrowdCase& c = GetParam();
  HostAndDevice rig;
  ASSERT_TRUE(rig.start());
  InProcessHost& host = rig.host;

  // A peer from `from`, resumed with `device`'s key; linked once the host's first record came,
  // which it sends only when the proof was taken.
  const auto dial = [&](const char* from, const PairedDevice& device, Duration delay) {
    auto queue = SerialQueue::make("tessaranth.test.device");
    auto peer = TestPeer::make(
        FramedConnection::make(connectLoopbackFrom(from, host.port()).release(), queue), queue);
    TestPeer::Options resume;
    resume.deviceId = fromHex(device.id).value_or(Bytes());
    resume.answerDelay = delay;
    peer->resume(device.key, host.store().hostId(), resume);
    return peer;
  };
  const auto linkedOrEnded = [&](const std::shared_ptr<TestPeer>& peer) {
    // A link takes milliseconds; the limit is a margin for a loaded machine, not the measure.
    host.eventually(
        [&] {
          const TestPeer::State state = peer->state();
          return !state.records.empty() || state.closed || state.handshakeError || state.error;
        },
        10s);
    const TestPeer::State state = peer->state();
    return !state.records.empty() && !state.closed;
  };

  std::vector<std::shared_ptr<TestPeer>> idle;
  for (std::size_t i = 0; i < c.linked; ++i) {
    const PairedDevice device = host.store().addDevice(randomBytes(16), "Idle");
    const std::string from = "127.0.0." + std::to_string(200 + i);
    idle.push_back(dial(from.c_str(), device, Duration::zero()));
    ASSERT_TRUE(linkedOrEnded(idle.back())) << idle.back()->state().failure();
    idle.back()->keepAlive();
  }
  const auto idleStayed = [&] {
    return std::none_of(idle.begin(), idle.end(),
                        [](const auto& peer) { return peer->state().closed; });
  };

  Bytes greeting{0x00};
  if (c.greeting == Greeting::validHello) {
    const ClientHandshake handshake =
        ClientHandshake::resume(rig.deviceId, rig.device.key, host.store().hostId(), std::nullopt);
    greeting = framed(handshake.hello());
  }
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < c.addresses; ++i) {
    addresses.push_back("127.0.0." + std::to_string(10 + i));
  }
  Strangers strangers(host, addresses, greeting);
  ASSERT_TRUE(strangers.inPlace());

  // Every handshake the strangers hold reaches its deadline at once, and they reconnect at once.
  // The idle devices are heard in between, as their pings would be over that time.
  std::uint64_t pings = 0;
  const auto deadlinePasses = [&] {
    strangers.nextRound();
    for (Duration passed{}; passed < Session::kHandshakeTime + 2s; passed += 4s) {
      for (const auto& peer : idle) {
        const Bytes value = ByteWriter().u64(++pings).data();
        peer->sendRecord(MsgType::ping, value);
        ASSERT_TRUE(host.eventually([&] {
          const TestPeer::State state = peer->state();
          return std::any_of(state.records.begin(), state.records.end(), [&](const auto& record) {
            return record.type == byteOf(MsgType::pong) && record.payload.size() >= 8 &&
                   std::equal(value.begin(), value.end(), record.payload.begin());
          });
        })) << "pong";
      }
      rig.sessionClock->advance(4s);
    }
    ASSERT_TRUE(strangers.inPlace());
  };

  constexpr int kTries = 10;
  int linked = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    const std::shared_ptr<TestPeer> peer = dial("127.0.0.1", rig.device, c.delay);
    if (linkedOrEnded(peer)) {
      ++linked;
      // The strangers go on while the device is linked: its session stays.
      strangers.nextRound();
      ASSERT_TRUE(strangers.inPlace());
      EXPECT_FALSE(peer->state().closed);
    }
    peer->close();
    EXPECT_TRUE(idleStayed());
    if (attempt % 2 == 1) deadlinePasses();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
  }
  EXPECT_GE(linked, 9) << "of " << kTries;
  EXPECT_TRUE(idleStayed());
  EXPECT_LE(host.controller().sessionCount(), StartLimit::kMaxSessions);
}

INSTANTIATE_TEST_SUITE_P(
    HostHandshakeFloodTest, StrangersAtAsManyAddressesAsPlaces,
    ::testing::Values(
        CrowdCase{"five_addresses_three_linked", 5, 3, Greeting::oneByte, Duration::zero()},
        CrowdCase{"five_addresses_three_linked_20ms", 5, 3, Greeting::oneByte, 20ms},
        CrowdCase{"eight_addresses_one_linked", 8, 1, Greeting::oneByte, Duration::zero()},
        CrowdCase{"eight_addresses_one_linked_20ms", 8, 1, Greeting::oneByte, 20ms},
        CrowdCase{"twelve_addresses_one_linked_20ms", 12, 1, Greeting::oneByte, 20ms},
        CrowdCase{"slow_but_valid_at_eight_addresses_20ms", 8, 1, Greeting::validHello, 20ms}),
    [](const ::testing::TestParamInfo<CrowdCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tessaranth::test
