// A phone that reaches this host through the relay: the relay double announces it on the control
// channel, the controller joins the data channel, and the session over it becomes the live link.
// Real queues and sockets on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "host/host_controller.h"
#include "support/fake_display_platform.h"
#include "support/fake_network_path_monitor.h"
#include "support/fake_status_probe.h"
#include "support/fake_wake_signal.h"
#include "support/recording_event_sink.h"
#include "support/relay_server_double.h"
#include "support/test_peer.h"
#include "wire/json.h"
#include "wire/web_socket_connection.h"

namespace tessaranth::test {
namespace {

class RelayedSession : public ::testing::Test {
 protected:
  RelayedSession() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessaranth-relayed-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder = pattern;

    HostController::Dependencies deps;
    deps.main = main;
    deps.state = std::make_shared<HostState>();
    deps.store = PairingStore::create(folder, *main);
    DisplayController::Defaults defaults;
    defaults.read = [](std::string_view) { return std::optional<JsonValue>(); };
    defaults.write = [](std::string_view, const JsonValue&) {};
    deps.displays = DisplayController::make(SerialQueue::make("tessaranth.displays"),
                                            std::make_shared<FakeDisplayPlatform>(), defaults);
    deps.input = InputInjector::make(SerialQueue::make("tessaranth.input"),
                                     std::make_unique<RecordingEventSink>(), [](Duration) {});
    deps.identity = HostIdentity{"Relay Host", "1.2.3", 5};
    deps.makeRelay = [this](Bytes secret, Executor& queue) {
      RelayClient::Dependencies relay;
      relay.makePathMonitor = paths.factory();
      relay.makeWakeSignal = wakes.factory();
      relay.base = server.base();
      relay.accessKey = std::string(RelayServerDouble::kAccessKey);
      return RelayClient::make(std::move(secret), queue, std::move(relay));
    };
    deps.makeSessionQueue = [] { return SerialQueue::make("tessaranth.session"); };
    deps.session.status = std::make_shared<FakeStatusProbe>();
    controller = HostController::make(std::move(deps));
  }

  ~RelayedSession() override {
    if (controller) {
      bool done = false;
      controller->shutdown([&] { done = true; });
      eventually([&] { return done; });
    }
    if (peer) peerQueue->sync([] {});
    peer.reset();
    controller.reset();
    main->poll();
    std::filesystem::remove_all(folder);
  }

  // Runs the main queue until `done` holds (real time, for sockets); false after 10 s.
  bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      main->poll();
      if (done()) return true;
      main->runFor(std::chrono::milliseconds(5));
    }
    return done();
  }

  // A paired phone entering this host's room on the relay.
  void phoneEnters() {
    const PairedDevice device = controller->store().addDevice(deviceId, "Relay Phone");
    auto connection = WebSocketConnection::make(
        server.phoneUrl(controller->relay().room()),
        {{"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)}}, peerQueue, "relay",
        true);
    peer = TestPeer::make(connection, peerQueue);
    TestPeer::Options options;
    options.deviceId = deviceId;
    peer->resume(device.key, controller->store().hostId(), options);
  }

  // First: it starts OpenSSL before the shared thread pool, so the pool's threads end first.
  Bytes deviceId = randomBytes(16);
  std::filesystem::path folder;
  std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>();
  RelayServerDouble server;
  FakeNetworkPaths paths;
  FakeWakeSignals wakes;
  std::shared_ptr<SerialQueue> peerQueue = SerialQueue::make("tessaranth.test.phone");
  std::shared_ptr<TestPeer> peer;
  std::shared_ptr<HostController> controller;
};

TEST_F(RelayedSession, BecomesTheLiveLinkAndEndsCleanly) {
  controller->start();
  ASSERT_TRUE(eventually(
      [&] { return controller->state().relayState.get() == RelayClient::State::ready(); }));
  // Sessions tell their peers where the room is.
  const auto info = controller->relayInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["url"], server.base() + "/v1/phone/" + controller->relay().room());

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
  for (const auto& record : server.connections()) {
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
    for (const auto& record : server.connections()) {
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
