// The viewer's pairing and link against this program's own host in the test's process, over
// loopback and through the relay double.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "support/host_process_rig.h"
#include "support/in_process_host.h"
#include "support/memory_viewer_keyring.h"
#include "support/temp_folder.h"
#include "viewer/nearby_cache.h"
#include "viewer/viewer_link.h"
#include "viewer/viewer_pairing.h"
#include "viewer/viewer_store.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

const JsonValue kClientInfo = JsonValue{{"client", "linux"}, {"name", "Test Viewer"}};

// A viewer beside an in-process host: its store, and the pairing and link it makes to the host.
// Everything that reaches the main queue is pumped by the host's eventually().
class ViewerBesideHost {
 public:
  explicit ViewerBesideHost(InProcessHost& host) : host_(host) {
    store = ViewerStore::create(folder / "support", *host.main, keyring);
  }
  ~ViewerBesideHost() {
    if (link) {
      link->stop(false);
      link.reset();
    }
    host_.eventually([] { return false; }, 300ms);
  }

  // Routes on a fresh queue: loopback TCP, and the relay double's access key.
  ViewerPairing::Context context() const {
    auto queue = SerialQueue::make("tessaranth.viewer.pairing");
    auto routes = ViewerRoutes::network(queue, std::string(RelayServerDouble::kAccessKey));
    return {queue, routes};
  }

  std::optional<ViewerPairing::Outcome> pair(std::vector<DirectEndpoint> endpoints,
                                             std::optional<std::string> relay,
                                             const std::string& code) {
    std::optional<ViewerPairing::Outcome> outcome;
    ViewerPairing::Dependencies deps;
    deps.main = host_.main;
    deps.makeContext = [this] { return context(); };
    ViewerPairing::pair(
        std::move(endpoints), std::move(relay), host_.port(), code, store->deviceId(), Bytes(),
        kClientInfo, [&](ViewerPairing::Outcome result) { outcome = std::move(result); }, deps);
    host_.eventually([&] { return outcome.has_value(); }, 15s);
    return outcome;
  }

  bool add(const ViewerPairing::Result& result) {
    std::optional<bool> stored;
    store->add(result.host, result.key, [&](bool added) { stored = added; });
    host_.eventually([&] { return stored.has_value(); });
    return stored.value_or(false);
  }

  void makeLink(const std::string& hostId) {
    auto queue = SerialQueue::make("tessaranth.viewer.link");
    ViewerLink::Dependencies deps;
    deps.main = host_.main;
    deps.queue = queue;
    deps.routes = ViewerRoutes::network(queue, std::string(RelayServerDouble::kAccessKey));
    deps.makePathMonitor = paths.factory();
    deps.makeWakeSignal = wakes.factory();
    deps.forcePath = std::nullopt;
    link =
        ViewerLink::make(hostId, store, std::make_shared<NearbyCache>(), Bytes(), std::move(deps));
    SessionLink::Callbacks callbacks;
    callbacks.onState = [this](const ViewerLinkState& state) { states.push_back(state); };
    callbacks.onRecord = [this](std::uint8_t type, Bytes payload) {
      std::lock_guard lock(mutex);
      records.emplace_back(type, std::move(payload));
    };
    link->setCallbacks(std::move(callbacks));
  }

  std::optional<JsonValue> record(std::uint8_t type) {
    std::lock_guard lock(mutex);
    for (const auto& [t, payload] : records) {
      if (t == type) return jsonObject(payload);
    }
    return std::nullopt;
  }

  bool online() const { return !states.empty() && states.back().isOnline(); }

  TempFolder folder{"tessaranth-viewer"};
  std::shared_ptr<MemoryViewerKeyring> keyring = std::make_shared<MemoryViewerKeyring>();
  std::shared_ptr<ViewerStore> store;
  FakeNetworkPaths paths;
  FakeWakeSignals wakes;
  std::shared_ptr<ViewerLink> link;
  std::vector<ViewerLinkState> states;  // main queue
  std::mutex mutex;
  std::vector<std::pair<std::uint8_t, Bytes>> records;

 private:
  InProcessHost& host_;
};

std::vector<DirectEndpoint> loopback(std::uint16_t port) {
  return {DirectEndpoint::from("127.0.0.1", port)};
}

TEST(ViewerPairsWithHostTest, PairsLinksAndEndsWithTheHost) {
  InProcessHost host;
  ASSERT_TRUE(host.start());
  ViewerBesideHost viewer(host);
  const std::string code = host.store().currentCode().code;

  auto outcome = viewer.pair(loopback(host.port()), std::nullopt, code);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<ViewerPairing::Result>(*outcome))
      << std::get<ViewerError>(*outcome).text();
  const auto result = std::get<ViewerPairing::Result>(*outcome);
  EXPECT_EQ(result.host.id, hex(host.store().hostId()));
  EXPECT_EQ(result.host.name, "Test Host");
  EXPECT_EQ(result.host.os, "linux");
  EXPECT_EQ(result.host.lastAddress, "127.0.0.1");
  EXPECT_EQ(result.host.port, host.port());
  const auto device = host.store().device(viewer.store->deviceId());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->key, result.key);

  // The code served its one pairing.
  auto again = viewer.pair(loopback(host.port()), std::nullopt, code);
  ASSERT_TRUE(again);
  ASSERT_TRUE(std::holds_alternative<ViewerError>(*again));
  EXPECT_EQ(ViewerLinkError::describe(std::get<ViewerError>(*again), std::nullopt),
            HandshakeError::badProof(true).description());

  ASSERT_TRUE(viewer.add(result));
  viewer.makeLink(result.host.id);
  viewer.link->start();
  ASSERT_TRUE(host.eventually([&] { return viewer.online(); }));
  EXPECT_EQ(viewer.states.back(), ViewerLinkState::online(false, "127.0.0.1"));
  ASSERT_TRUE(host.eventually([&] { return viewer.record(1).has_value(); }));
  const auto info = *viewer.record(1);
  ASSERT_TRUE(info.contains("caps"));
  const auto& caps = info["caps"];
  EXPECT_NE(std::find(caps.begin(), caps.end(), "takeover"), caps.end());

  viewer.link->send(MsgType::clientInfo, jsonData(kClientInfo));
  viewer.link->send(std::uint8_t{10}, Bytes{1});  // the files hello
  ASSERT_TRUE(host.eventually([&] {
    auto session = host.controller().active();
    return session && session->filesHello();
  }));

  // The end record closes the host's side at once, long before any time-out would.
  viewer.link->stop(true);
  EXPECT_TRUE(host.eventually([&] { return host.controller().sessionCount() == 0; }, 3s));
  EXPECT_EQ(viewer.states.back(), ViewerLinkState::relinking("Disconnected"));
}

TEST(ViewerRelayLinkTest, PairsAndLinksThroughTheRelayWhenTheDirectRouteIsBlocked) {
  InProcessHost::Options options;
  options.relay = true;
  options.relayAnnouncesReady = true;
  InProcessHost host(options);
  ASSERT_TRUE(host.start());
  ViewerBesideHost viewer(host);
  const std::uint16_t blocked = freePort();

  auto outcome = viewer.pair(loopback(blocked), host.roomUrl(), host.store().currentCode().code);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<ViewerPairing::Result>(*outcome))
      << std::get<ViewerError>(*outcome).text();
  auto result = std::get<ViewerPairing::Result>(*outcome);
  EXPECT_TRUE(result.host.addresses.empty());
  EXPECT_EQ(result.host.relayUrl, host.roomUrl());

  // Its stored address leads nowhere: only the relay answers.
  result.host.addresses = {"127.0.0.1"};
  result.host.port = blocked;
  ASSERT_TRUE(viewer.add(result));
  viewer.makeLink(result.host.id);
  viewer.link->start();
  ASSERT_TRUE(host.eventually([&] { return viewer.online(); }, 15s));
  EXPECT_EQ(viewer.states.back(), ViewerLinkState::online(true, "relay"));
  EXPECT_TRUE(host.eventually([&] { return viewer.record(1).has_value(); }));
}

}  // namespace
}  // namespace tessaranth::test
