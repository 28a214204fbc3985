// The handshake over real loopback TCP, the host and the peer each on a serial queue of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "session/session.h"
#include "support/fake_host.h"
#include "support/logged_lines.h"
#include "support/loopback_tcp.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/test_peer.h"
#include "viewer/client_handshake.h"
#include "wire/byte_writer.h"
#include "wire/framed_connection.h"
#include "wire/pairing_store.h"
#include "wire/record_cipher.h"

namespace tessaranth::test {
namespace {

constexpr std::uint8_t kHostInfo = byteOf(MsgType::hostInfo);
constexpr std::uint8_t kPaired = byteOf(MsgType::paired);

struct TcpSession {
  std::shared_ptr<SerialQueue> hostQueue;
  std::shared_ptr<SerialQueue> peerQueue = SerialQueue::make("tessaranth.test.peer");
  std::shared_ptr<Session> session;
  std::shared_ptr<TestPeer> peer;
  // The transports under the session and the test peer.
  std::shared_ptr<FrameTransport> hostEnd;
  std::shared_ptr<FrameTransport> peerEnd;

  TcpSession(FakeHost& host, std::shared_ptr<Clock> clock = Clock::system())
      : hostQueue(SerialQueue::make("tessaranth.session", std::move(clock))) {
    LinkEnds ends = tcpLink(hostQueue, peerQueue);
    session = Session::make(ends.host, hostQueue, host, host.dependencies());
    hostEnd = ends.host;
    peerEnd = ends.peer;
    peer = TestPeer::make(ends.peer, peerQueue);
    hostQueue->sync([&] { session->start(); });
  }
  ~TcpSession() {
    peer->close();
    // The host's end sees the close; its teardown runs on its queue.
    session->close("test over");
    peer->waitFor([](const TestPeer::State& s) { return s.closed; });
    hostQueue->sync([] {});
  }
};

TEST(SessionTcpTest, PairsAndThenResumesOverLoopback) {
  FakeHost host;
  Bytes deviceId;
  {
    TcpSession link(host);
    link.peer->pair(host.store().currentCode().code);
    ASSERT_TRUE(link.peer->waitFor([](const auto& s) { return s.records.size() >= 2; }));
    const auto state = link.peer->state();
    EXPECT_EQ(state.records[0].type, kPaired);
    EXPECT_EQ(state.records[0].counter, 0u);
    EXPECT_EQ(state.records[1].type, kHostInfo);
    EXPECT_EQ(state.records[1].json()["hostId"], hex(host.store().hostId()));
    EXPECT_EQ(link.session->phase(), Session::Phase::established);
    deviceId = link.peer->deviceId();
  }

  const auto device = host.store().device(deviceId);
  ASSERT_TRUE(device);
  TcpSession link(host);
  TestPeer::Options options;
  options.deviceId = deviceId;
  link.peer->resume(device->key, host.store().hostId(), options);
  ASSERT_TRUE(link.peer->waitFor([](const auto& s) { return !s.records.empty(); }));
  EXPECT_EQ(link.peer->state().records[0].type, kHostInfo);
  EXPECT_EQ(link.peer->state().records[0].counter, 0u);
}

// The frames of what one read takes once the socket has anything to read. The bytes of one write
// on loopback arrive together, so this is at least everything the host wrote in one go.
std::vector<Bytes> framesOfOneRead(int fd) {
  pollfd readable{fd, POLLIN, 0};
  if (::poll(&readable, 1, 30'000) != 1) return {};
  Bytes bytes(1 << 16);
  const ssize_t count = ::recv(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  std::vector<Bytes> frames;
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    const std::size_t length = (std::size_t{bytes[at]} << 24) | (std::size_t{bytes[at + 1]} << 16) |
                               (std::size_t{bytes[at + 2]} << 8) | std::size_t{bytes[at + 3]};
    if (bytes.size() - at - 4 < length) break;
    frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    at += 4 + length;
  }
  EXPECT_EQ(at, bytes.size()) << "a frame cut at the end of the read";
  return frames;
}

// Each of the host's answers wakes the client once: its hello and proof come in one write, and so
// do its first records after the client's proof (the paired device's key and the host's
// description, or the description alone), in the order the link defines.
TEST(SessionTcpTest, EachAnswerOfTheHandshakeComesInOneWrite) {
  for (const bool pairing : {true, false}) {
    SCOPED_TRACE(pairing ? "pairing" : "resuming");
    FakeHost host;
    const Bytes deviceId = randomBytes(16);
    const PairedDevice known = host.store().addDevice(deviceId, "Known");
    auto hostQueue = SerialQueue::make("tessaranth.session");
    LoopbackPair pair = makeLoopbackPair();
    auto session = Session::make(FramedConnection::make(pair.accepted.release(), hostQueue),
                                 hostQueue, host, host.dependencies());
    hostQueue->sync([&] { session->start(); });
    const ClientHandshake client =
        pairing ? ClientHandshake::pair(deviceId, host.store().currentCode().code, std::nullopt)
                : ClientHandshake::resume(deviceId, known.key, host.store().hostId(), std::nullopt);
    const int fd = pair.connected.get();
    writeAll(fd, framed(client.hello()));

    const std::vector<Bytes> answer = framesOfOneRead(fd);
    ASSERT_EQ(answer.size(), 2u);
    const ClientHandshake::Result result = client.keys(answer[0]);
    EXPECT_NO_THROW(client.verifyServerFinished(result.keys, answer[1]));
    writeAll(fd, framed(result.keys.clientFinished));

    const std::vector<Bytes> records = framesOfOneRead(fd);
    RecordCipher fromHost(result.keys.s2c);
    std::vector<std::uint8_t> types;
    for (const auto& record : records) types.push_back(fromHost.open(record).at(0));
    if (pairing) {
      EXPECT_EQ(types, (std::vector<std::uint8_t>{kPaired, kHostInfo}));
    } else {
      EXPECT_EQ(types, std::vector<std::uint8_t>{kHostInfo});
    }
    EXPECT_EQ(session->phase(), Session::Phase::established);

    std::promise<void> closed;
    hostQueue->sync([&] { session->onClosed = [&closed](const auto&) { closed.set_value(); }; });
    pair.connected = UniqueFd();
    ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    hostQueue->sync([&] { session->onClosed = nullptr; });
  }
}

TEST(SessionTcpTest, TheWatchdogClosesAnIdleConnectionInVirtualTime) {
  FakeHost host;
  auto clock = std::make_shared<ManualClock>();
  TcpSession link(host, clock);
  link.peer->pair(host.store().currentCode().code);
  ASSERT_TRUE(link.peer->waitFor([](const auto& s) { return s.records.size() >= 2; }));

  advanceAndDrain(*clock, *link.hostQueue, std::chrono::seconds(8));
  EXPECT_FALSE(link.peer->state().closed);
  advanceAndDrain(*clock, *link.hostQueue, std::chrono::seconds(1));
  EXPECT_TRUE(link.peer->waitFor([](const auto& s) { return s.closed; }));
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
}

// Asks `done` until it holds, for at most 30 s of real time: the test waits on what the kernel
// does with the bytes, never a fixed time.
template <typename Condition>
bool eventually(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A peer that keeps pinging but stops reading: its pings reach the host, so it is never silent,
// but once its TCP acknowledges nothing more of a large record for it (its socket's buffer is
// full), it is closed as stuck 8 to 9 s later, as TCP's user timeout would. How long the buffers
// take to fill is the machine's business: the watchdog's seconds are virtual, and the test counts
// them from the last one in which it saw an acknowledgement.
TEST(SessionTcpTest, APeerThatTalksButReadsNothingIsClosedAsStuck) {
  FakeHost host;
  auto clock = std::make_shared<ManualClock>();
  TcpSession link(host, clock);
  link.peer->pair(host.store().currentCode().code);
  ASSERT_TRUE(link.peer->waitFor([](const auto& s) { return s.records.size() >= 2; }));
  link.peerQueue->sync([&] { link.peerEnd->holdReading(true); });

  const auto acknowledged = [&] {
    return link.hostQueue->syncValue([&] { return link.hostEnd->sendProgress().acknowledged; });
  };
  const std::uint64_t before = acknowledged();
  link.session->sendAsync(MsgType::clipboardImageOut, Bytes(16'000'000, 0x5a));
  ASSERT_TRUE(eventually([&] { return acknowledged() > before; })) << "nothing acknowledged";

  std::vector<std::string> lines;
  int second = 0;
  int lastAcknowledged = 0;
  std::uint64_t seen = acknowledged();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (link.session->phase() != Session::Phase::closed) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never closed";
    link.peer->sendRecord(MsgType::ping, ByteWriter().u64(7).data());
    link.peerQueue->sync([] {});
    const auto said = loggedLines(
        [&] { advanceAndDrain(*clock, *link.hostQueue, std::chrono::seconds(1)); }, "session ");
    lines.insert(lines.end(), said.begin(), said.end());
    ++second;
    if (const std::uint64_t now = acknowledged(); now != seen) {
      seen = now;
      lastAcknowledged = second;
    }
  }
  // The watchdog looks a moment before the test does, so it may have seen the last
  // acknowledgement one second later.
  EXPECT_GE(second - lastAcknowledged, 9);
  EXPECT_LE(second - lastAcknowledged, 10);
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(": stuck for 8s")));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("silent"))));
}

// A phone that reads a large picture at a trickle (64 KB a second here, far below what the host's
// socket must drain before it takes more): every second some of it is acknowledged, so the peer is
// never stuck, however long the picture takes.
TEST(SessionTcpTest, APeerThatReadsAtATrickleIsNeverStuck) {
  FakeHost host;
  const Bytes deviceId = randomBytes(16);
  const PairedDevice known = host.store().addDevice(deviceId, "Phone");
  auto clock = std::make_shared<ManualClock>();
  auto hostQueue = SerialQueue::make("tessaranth.session", clock);
  LoopbackListener listener;
  UniqueFd phone = connectLoopbackReceivingSlowly(listener.port(), 32 * 1024);
  auto hostEnd = FramedConnection::make(listener.accept().release(), hostQueue);
  auto session = Session::make(hostEnd, hostQueue, host, host.dependencies());
  std::promise<void> closed;
  session->onClosed = [&closed](const auto&) { closed.set_value(); };
  hostQueue->sync([&] { session->start(); });

  const ClientHandshake client =
      ClientHandshake::resume(deviceId, known.key, host.store().hostId(), std::nullopt);
  writeAll(phone.get(), framed(client.hello()));
  const std::vector<Bytes> answer = framesOfOneRead(phone.get());
  ASSERT_EQ(answer.size(), 2u);
  const ClientHandshake::Result result = client.keys(answer[0]);
  writeAll(phone.get(), framed(result.keys.clientFinished));
  ASSERT_EQ(framesOfOneRead(phone.get()).size(), 1u);  // the host's description
  ASSERT_EQ(session->phase(), Session::Phase::established);

  const auto acknowledged = [&] {
    return hostQueue->syncValue([&] { return hostEnd->sendProgress().acknowledged; });
  };
  RecordCipher toHost(result.keys.c2s);
  session->sendAsync(MsgType::clipboardImageOut, Bytes(16'000'000, 0x5a));
  std::uint64_t seen = acknowledged();
  const std::vector<std::string> lines = loggedLines(
      [&] {
        for (int second = 1; second <= 30; ++second) {
          // It pings every other second, as phones do.
          if (second % 2 == 1) {
            const Bytes ping = ByteWriter().u8(byteOf(MsgType::ping)).u64(7).data();
            writeAll(phone.get(), framed(toHost.seal(ping)));
          }
          readExactly(phone.get(), 64 * 1024);
          ASSERT_TRUE(eventually([&] { return acknowledged() > seen; })) << second << " s";
          seen = acknowledged();
          advanceAndDrain(*clock, *hostQueue, std::chrono::seconds(1));
          ASSERT_EQ(session->phase(), Session::Phase::established) << second << " s";
        }
      },
      "session ");
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("stuck"))));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("silent"))));

  phone = UniqueFd();
  session->close("test over");
  ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  hostQueue->sync([&] { session->onClosed = nullptr; });
}

// A record sent watched (the host's clipboard) has reached the peer once the peer's TCP has
// acknowledged its last byte, and is known not to have when the link drops before that, however
// much of it was acknowledged: it goes again on the device's next link then.
TEST(SessionTcpTest, AWatchedRecordSettlesOnItsLastByteAcknowledgedOrOnTheDrop) {
  for (const bool peerReads : {true, false}) {
    SCOPED_TRACE(peerReads ? "the peer reads it" : "the link drops first");
    FakeHost host;
    auto clock = std::make_shared<ManualClock>();
    TcpSession link(host, clock);
    link.peer->pair(host.store().currentCode().code);
    ASSERT_TRUE(link.peer->waitFor([](const auto& s) { return s.records.size() >= 2; }));
    if (!peerReads) link.peerQueue->sync([&] { link.peerEnd->holdReading(true); });
    const auto acknowledged = [&] {
      return link.hostQueue->syncValue([&] { return link.hostEnd->sendProgress().acknowledged; });
    };
    const std::uint64_t before = acknowledged();
    std::promise<bool> settled;
    auto reached = settled.get_future();
    const auto isSettled = [&] {
      return reached.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    link.session->sendWatched(MsgType::clipboardImageOut, Bytes(16'000'000, 0x5a),
                              [&settled](bool got) { settled.set_value(got); });
    if (peerReads) {
      ASSERT_TRUE(link.peer->waitFor([](const auto& s) {
        return std::any_of(s.records.begin(), s.records.end(), [](const auto& record) {
          return record.type == byteOf(MsgType::clipboardImageOut);
        });
      }));
      // The watchdog's tick reads the acknowledged count.
      ASSERT_TRUE(eventually([&] {
        advanceAndDrain(*clock, *link.hostQueue, std::chrono::seconds(1));
        return isSettled();
      }));
      EXPECT_TRUE(reached.get());
    } else {
      ASSERT_TRUE(eventually([&] { return acknowledged() > before; })) << "nothing acknowledged";
      advanceAndDrain(*clock, *link.hostQueue, std::chrono::seconds(1));
      EXPECT_FALSE(isSettled()) << "settled before the peer had it all";
      link.peer->close();
      ASSERT_EQ(reached.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      EXPECT_FALSE(reached.get());
    }
  }
}

TEST(SessionTcpTest, AWholeSessionFromHandshakeToEnd) {
  FakeHost host;
  int clientInfos = 0;
  std::optional<TcpSession> link(std::in_place, host);
  link->hostQueue->sync([&] { link->session->onClientInfo = [&](const auto&) { ++clientInfos; }; });
  link->peer->pair(host.store().currentCode().code);
  ASSERT_TRUE(link->peer->waitFor([](const auto& s) { return s.records.size() >= 2; }));

  link->peer->sendRecord(MsgType::clientInfo, jsonData({{"client", "linux"}, {"name", "Desk"}}));
  link->peer->sendRecord(MsgType::settings, jsonData({{"fps", 30}}));
  link->peer->sendRecord(MsgType::ping, ByteWriter().u64(77).data());
  ASSERT_TRUE(link->peer->waitFor([](const auto& s) { return s.records.size() >= 5; }));
  auto records = link->peer->state().records;
  EXPECT_EQ(records[2].type, byteOf(MsgType::status));
  EXPECT_EQ(records[3].type, byteOf(MsgType::status));
  EXPECT_EQ(records[4].type, byteOf(MsgType::pong));
  EXPECT_EQ(Bytes(records[4].payload.begin(), records[4].payload.begin() + 8),
            ByteWriter().u64(77).data());
  EXPECT_EQ(link->session->snapshot().name, "Desk");
  EXPECT_EQ(link->session->client().kind, "linux");

  // Without the phone sharing its screen, END closes the link from the host's side.
  link->peer->sendRecord(MsgType::end, {});
  ASSERT_TRUE(link->peer->waitFor([](const auto& s) { return s.closed; }));
  link->hostQueue->sync([] {});
  EXPECT_EQ(link->session->phase(), Session::Phase::closed);
  EXPECT_EQ(clientInfos, 1);
}

// Links that end while their owner quits: each peer's close reaches the host as a read that
// completes while the owner is closing every session itself. The owner lets its host services go
// once every session has said that it closed (as the host controller does before the program
// ends); nothing may reach them after that. Many rounds, so that the read and the close meet in
// every order; AddressSanitizer reports any late call.
TEST(SessionTcpTest, ReadsCompletingDuringShutdownNeverReachAGoneHost) {
  constexpr int kRounds = 25;
  constexpr int kLinks = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto host = std::make_unique<FakeHost>();
    std::mutex mutex;
    std::condition_variable changed;
    int closed = 0;
    std::vector<std::unique_ptr<TcpSession>> links;
    for (int i = 0; i < kLinks; ++i) {
      const Bytes deviceId = randomBytes(16);
      const PairedDevice device = host->store().addDevice(deviceId, "Phone");
      auto link = std::make_unique<TcpSession>(*host);
      link->hostQueue->sync([&] {
        link->session->onClosed = [&](const auto&) {
          std::lock_guard lock(mutex);
          ++closed;
          changed.notify_all();
        };
      });
      TestPeer::Options options;
      options.deviceId = deviceId;
      link->peer->resume(device.key, host->store().hostId(), options);
      ASSERT_TRUE(link->peer->waitFor([](const auto& s) { return !s.records.empty(); }));
      links.push_back(std::move(link));
    }
    for (const auto& link : links) link->peer->close();
    for (const auto& link : links) link->session->close("host quitting");
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(
          changed.wait_for(lock, std::chrono::seconds(20), [&] { return closed == kLinks; }))
          << closed << " of " << kLinks << " sessions closed";
    }
    for (const auto& link : links) {
      EXPECT_EQ(link->session->phase(), Session::Phase::closed);
      link->hostQueue->sync([&] { link->session->onClosed = nullptr; });
    }
    host.reset();
    links.clear();
  }
}

}  // namespace
}  // namespace tessaranth::test
