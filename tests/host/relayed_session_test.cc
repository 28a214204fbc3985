// A phone that reaches this host through the relay: the relay double announces it on the control
// channel, the controller joins the data channel, and the session over it becomes the live link.
// Real queues and sockets on loopback.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "host/host_controller.h"
#include "support/in_process_host.h"
#include "support/manual_clock.h"
#include "support/relay_server_double.h"
#include "support/test_peer.h"
#include "wire/byte_writer.h"
#include "wire/json.h"
#include "wire/web_socket_connection.h"

namespace tessaranth::test {
namespace {

class RelayedSession : public ::testing::Test {
 protected:
  RelayedSession() : RelayedSession(Clock::system()) {}
  explicit RelayedSession(std::shared_ptr<Clock> sessionClock) {
    InProcessHost::Options options;
    options.hostName = "Relay Host";
    options.relay = true;
    options.sessionClock = std::move(sessionClock);
    host.emplace(options);
    controller = &host->controller();
    server = host->relay();
    main = host->main;
  }

  ~RelayedSession() override {
    // The host and its sessions go first, then the phone's end.
    host.reset();
    if (peer) peerQueue->sync([] {});
    peer.reset();
  }

  // Runs the main queue until `done` holds (real time, for sockets); false after 10 s.
  bool eventually(const std::function<bool()>& done) { return host->eventually(done); }

  // A paired phone entering this host's room on the relay; `onRecord` sees what it is sent.
  void phoneEnters(std::function<void(const TestPeer::Record&)> onRecord = {}) {
    const PairedDevice device = controller->store().addDevice(deviceId, "Relay Phone");
    auto connection = WebSocketConnection::make(
        host->roomUrl(), {{"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)}},
        peerQueue, "relay", true);
    peer = TestPeer::make(connection, peerQueue);
    peer->onRecord = std::move(onRecord);
    TestPeer::Options options;
    options.deviceId = deviceId;
    peer->resume(device.key, controller->store().hostId(), options);
  }

  // First: it starts OpenSSL before the shared thread pool, so the pool's threads end first.
  Bytes deviceId = randomBytes(16);
  std::shared_ptr<SerialQueue> peerQueue = SerialQueue::make("tessaranth.test.phone");
  std::shared_ptr<TestPeer> peer;
  // The host in process, its relay double and its main queue.
  std::optional<InProcessHost> host;
  HostController* controller = nullptr;
  RelayServerDouble* server = nullptr;
  std::shared_ptr<MainQueue> main;
};

TEST_F(RelayedSession, BecomesTheLiveLinkAndEndsCleanly) {
  controller->start();
  ASSERT_TRUE(eventually(
      [&] { return controller->state().relayState.get() == RelayClient::State::ready(); }));
  // Sessions tell their peers where the room is.
  const auto info = controller->relayInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["url"], server->base() + "/v1/phone/" + controller->relay().room());

  phoneEnters();
  ASSERT_TRUE(eventually([&] { return controller->state().link.get().has_value(); }));
  const HostLink link = *controller->state().link.get();
  EXPECT_TRUE(link.relayed);
  EXPECT_EQ(link.remote, "relay");
  EXPECT_EQ(link.name, "Relay Phone");
  ASSERT_NE(controller->active(), nullptr);
  EXPECT_TRUE(controller->active()->relayed);
  EXPECT_TRUE(controller->isLive(controller->active()->id));

  JsonValue hello = JsonValue::object();
  hello["name"] = "Pixel over the relay";
  peer->sendRecord(MsgType::clientInfo, jsonData(hello));
  ASSERT_TRUE(eventually([&] {
    const auto& current = controller->state().link.get();
    return current && current->name == "Pixel over the relay";
  }));

  peer->close();
  ASSERT_TRUE(eventually([&] { return controller->sessionCount() == 0; }));
  EXPECT_EQ(controller->active(), nullptr);
  EXPECT_EQ(controller->state().link.get(), std::nullopt);
}

TEST_F(RelayedSession, AChannelIsIgnoredWhileTheSwitchIsOff) {
  controller->start();
  ASSERT_TRUE(eventually(
      [&] { return controller->state().relayState.get() == RelayClient::State::ready(); }));
  // The switch stops the client; a channel the relay still announced is not joined.
  controller->setRelayEnabled(false);
  ASSERT_TRUE(eventually(
      [&] { return controller->state().relayState.get() == RelayClient::State::off(); }));
  EXPECT_EQ(controller->relayInfo(), std::nullopt);
  controller->relay().onOpen("fedcba9876543210fedcba9876543210");
  EXPECT_EQ(controller->sessionCount(), 0u);
  for (const auto& record : server->connections()) {
    EXPECT_NE(record.kind, RelayServerDouble::Kind::data);
  }
}

TEST_F(RelayedSession, ANinthChannelIsNotJoinedWhileEightSessionsExist) {
  controller->start();
  ASSERT_TRUE(eventually(
      [&] { return controller->state().relayState.get() == RelayClient::State::ready(); }));
  // Eight channels whose phones have not finished their handshake yet: eight sessions.
  for (int i = 0; i < 8; ++i) {
    std::string channel = "0123456789abcdef0123456789abcd" + std::to_string(10 + i);
    controller->relay().onOpen(channel);
  }
  ASSERT_EQ(controller->sessionCount(), 8u);
  auto dataChannels = [&] {
    int count = 0;
    for (const auto& record : server->connections()) {
      count += record.kind == RelayServerDouble::Kind::data;
    }
    return count;
  };
  ASSERT_TRUE(eventually([&] { return dataChannels() == 8; }));
  controller->relay().onOpen("fedcba9876543210fedcba9876543210");
  EXPECT_EQ(controller->sessionCount(), 8u);
  main->runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(dataChannels(), 8);
}

// The sessions' watchdogs on a clock of the test's.
class RelayedSessionOnClock : public RelayedSession {
 protected:
  explicit RelayedSessionOnClock(
      std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>())
      : RelayedSession(clock), sessionClock(std::move(clock)) {}

  std::shared_ptr<ManualClock> sessionClock;
};

// The relay's pings on a data channel are the relay's, not the phone's: a phone that says nothing
// behind a relay that keeps pinging is found silent like any other, between the limit and a
// second more after its last frame.
TEST_F(RelayedSessionOnClock, APhoneBehindAPingingRelayIsFoundSilent) {
  controller->start();
  ASSERT_TRUE(eventually(
      [&] { return controller->state().relayState.get() == RelayClient::State::ready(); }));
  phoneEnters();
  ASSERT_TRUE(eventually([&] { return controller->state().link.get().has_value(); }));
  const int channel = server->waitForOpen(RelayServerDouble::Kind::data);
  // A ping every second of the session's clock. The watchdog's look at that second comes first
  // on the session's queue: a ping answered means the link was still open after it.
  int closedAt = 0;
  for (int second = 0; second <= 12 && closedAt == 0; ++second) {
    const std::size_t answered = server->connection(channel).pongsReceived.size();
    server->sendRaw(channel, {0x89, 0x00});
    ASSERT_TRUE(server->waitFor(channel, [&](const RelayServerDouble::Connection& record) {
      return record.pongsReceived.size() > answered || record.closeReceived.has_value();
    }));
    if (server->connection(channel).closeReceived) {
      closedAt = second;
    } else {
      sessionClock->advance(std::chrono::seconds(1));
    }
  }
  EXPECT_GE(closedAt, 9) << "closed before the limit";
  EXPECT_LE(closedAt, 10) << "the relay's pings kept a silent phone's session open";
  EXPECT_EQ(server->connection(channel).closeReceived, (RelayServerDouble::CloseMessage{1000, ""}));
  EXPECT_TRUE(eventually([&] { return controller->sessionCount() == 0; }));
}

// Little room in the network between the host and the relay on the connection of `clientPort`
// (the host's send buffer, the relay's receive buffer), so that what the host sends leaves at the
// relay's pace rather than into socket buffers. Both ends are sockets of this process.
void limitSocketBuffers(std::uint16_t clientPort) {
  constexpr int kBuffer = 128 * 1024;
  DIR* fds = opendir("/proc/self/fd");
  ASSERT_NE(fds, nullptr);
  while (dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == clientPort) {
      EXPECT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kBuffer, sizeof kBuffer), 0);
    }
    size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == clientPort) {
      EXPECT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kBuffer, sizeof kBuffer), 0);
    }
  }
  closedir(fds);
}

// A relay that takes the host's data channel at 1 MB a second (an ordinary home uplink), a phone
// behind it that pings every 2 s, and a 16 MB picture for the phone. Most of it waits to be sent
// for longer than the silence limit, and the host holds reading the channel meanwhile: that hold
// is the host's own, not the phone's silence, and the picture's bytes leave all along, so the
// phone is not stuck either. It stays linked, gets the picture whole, and its pings are answered.
TEST_F(RelayedSessionOnClock, APhoneBehindASlowRelayStaysLinkedWhileALargePictureGoes) {
  constexpr std::size_t kPicture = 16'000'000;
  constexpr std::size_t kPerSecond = 1'000'000;
  std::atomic<std::size_t> pictureArrived{0};
  std::atomic<int> pongs{0};
  controller->start();
  ASSERT_TRUE(eventually(
      [&] { return controller->state().relayState.get() == RelayClient::State::ready(); }));
  phoneEnters([&](const TestPeer::Record& record) {
    if (record.type == byteOf(MsgType::clipboardImageOut)) pictureArrived = record.payload.size();
    if (record.type == byteOf(MsgType::pong)) ++pongs;
  });
  ASSERT_TRUE(eventually([&] { return controller->state().link.get().has_value(); }));
  const int channel = server->waitForOpen(RelayServerDouble::Kind::data);
  const std::shared_ptr<Session> session = controller->active();
  ASSERT_NE(session, nullptr);
  limitSocketBuffers(server->connection(channel).clientPort);

  server->limitReadingBytes(channel, 0);
  std::size_t granted = server->connection(channel).piecesRead;
  session->sendAsync(MsgType::clipboardImageOut, Bytes(kPicture, 0x5a));
  int second = 0;
  for (; pictureArrived == 0 && second < 40; ++second) {
    if (second % 2 == 0) peer->sendRecord(MsgType::ping, ByteWriter().u64(second).data());
    granted += kPerSecond;
    server->limitReadingBytes(channel, kPerSecond);
    // What the relay read is what left the host; once the picture is through, nothing more comes.
    ASSERT_TRUE(server->waitFor(channel,
                                [&](const RelayServerDouble::Connection& record) {
                                  return record.piecesRead >= granted || record.closeReceived ||
                                         pictureArrived > 0;
                                }))
        << "nothing more left the host after " << second << " s";
    ASSERT_NE(session->phase(), Session::Phase::closed) << "closed after " << second << " s";
    sessionClock->advance(std::chrono::seconds(1));
  }
  server->limitReadingBytes(channel, std::nullopt);
  ASSERT_TRUE(eventually([&] { return pictureArrived > 0; }));
  EXPECT_EQ(pictureArrived, kPicture);
  // Long enough for the hold to have mattered: more than the silence limit at 1 MB a second.
  EXPECT_GT(second, 9);
  ASSERT_TRUE(eventually([&] { return pongs > 0; }));
  EXPECT_NE(session->phase(), Session::Phase::closed);
  EXPECT_EQ(controller->sessionCount(), 1u);
}

}  // namespace
}  // namespace tessaranth::test
