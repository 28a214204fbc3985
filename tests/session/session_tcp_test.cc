// The handshake over real loopback TCP, the host and the peer each on a serial queue of its own.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/serial_queue.h"
#include "session/session.h"
#include "support/fake_host.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/test_peer.h"
#include "wire/byte_writer.h"
#include "wire/pairing_store.h"

namespace tessaranth::test {
namespace {

constexpr std::uint8_t kHostInfo = byteOf(MsgType::hostInfo);
constexpr std::uint8_t kPaired = byteOf(MsgType::paired);

struct TcpSession {
  std::shared_ptr<SerialQueue> hostQueue;
  std::shared_ptr<SerialQueue> peerQueue = SerialQueue::make("tessaranth.test.peer");
  std::shared_ptr<Session> session;
  std::shared_ptr<TestPeer> peer;

  TcpSession(FakeHost& host, std::shared_ptr<Clock> clock = Clock::system())
      : hostQueue(SerialQueue::make("tessaranth.session", std::move(clock))) {
    LinkEnds ends = tcpLink(hostQueue, peerQueue);
    session = Session::make(ends.host, hostQueue, host, host.dependencies());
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
