// A phone that reaches this host through the relay: the relay double announces it on the control
// channel, the controller joins the data channel, and the session over it becomes the live link.
// Real queues and sockets on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "host/host_controller.h"
#include "support/in_process_host.h"
#include "support/relay_server_double.h"
#include "support/test_peer.h"
#include "wire/json.h"
#include "wire/web_socket_connection.h"

namespace tessaranth::test {
namespace {

class RelayedSession : public ::testing::Test {
 protected:
  RelayedSession() {
    InProcessHost::Options options;
    options.hostName = "Relay Host";
    options.relay = true;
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

  // A paired phone entering this host's room on the relay.
  void phoneEnters() {
    const PairedDevice device = controller->store().addDevice(deviceId, "Relay Phone");
    auto connection = WebSocketConnection::make(
        host->roomUrl(), {{"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)}},
        peerQueue, "relay", true);
    peer = TestPeer::make(connection, peerQueue);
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

}  // namespace
}  // namespace tessaranth::test
