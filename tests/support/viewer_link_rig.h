#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_network_path_monitor.h"
#include "support/fake_wake_signal.h"
#include "support/manual_queue.h"
#include "support/memory_viewer_keyring.h"
#include "support/scripted_host_link.h"
#include "support/scripted_routes.h"
#include "support/temp_folder.h"
#include "viewer/nearby_cache.h"
#include "viewer/viewer_link.h"
#include "viewer/viewer_store.h"

namespace tessaranth::test {

// One ViewerLink to one stored host, in virtual time: the link's queue, the main queue and the
// store's writer are ManualQueues on one clock, the routes are scripted, the network path and
// wakes are the test's. What the link publishes and passes on is recorded.
class ViewerLinkRig {
 public:
  static const Bytes kHostId;
  static const Bytes kKey;
  static const std::string kRelayUrl;

  // The stored host: id hex(kHostId), "Studio", port 52701, address 192.168.1.20.
  static ViewerHost storedHost();

  explicit ViewerLinkRig(std::optional<std::string> forcePath = std::nullopt)
      : ViewerLinkRig(storedHost(), std::move(forcePath)) {}
  // `ownHostId`: this computer's identity as a host, for the link's handshakes. Without
  // `keyCached` the link's store is opened afresh after the pairing, so the key is read from the
  // keyring when the link first needs it.
  ViewerLinkRig(ViewerHost host, std::optional<std::string> forcePath, Bytes ownHostId = {},
                bool keyCached = true);
  ~ViewerLinkRig();

  // Runs every queue until none has work left (no time passes).
  void settle();
  // Moves virtual time on, running the queues at every deadline on the way.
  void advance(Duration d);

  // The latest dial connects as `address` and the host proves itself.
  ScriptedHostLink winDirect(std::optional<std::string> address = std::string("192.168.1.20"));
  // The relay route opens (it is ready) and the host proves itself over it.
  ScriptedHostLink winRelay();

  const ViewerLinkState& state() const { return states.back(); }

  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>(queue->sharedClock());
  std::shared_ptr<ManualQueue> writer = std::make_shared<ManualQueue>(queue->sharedClock());
  std::shared_ptr<ScriptedRoutes> routes = std::make_shared<ScriptedRoutes>(queue->clock());
  std::shared_ptr<MemoryViewerKeyring> keyring = std::make_shared<MemoryViewerKeyring>();
  TempFolder folder{"tessaranth-link"};
  std::shared_ptr<ViewerStore> store;
  std::shared_ptr<NearbyCache> nearby = std::make_shared<NearbyCache>();
  FakeNetworkPaths paths;
  FakeWakeSignals wakes;
  std::shared_ptr<ViewerLink> link;

  std::vector<ViewerLinkState> states;
  std::vector<std::pair<std::uint8_t, Bytes>> records;
  std::vector<bool> onlines;  // relayed flags
  int offlines = 0;
};

}  // namespace tessaranth::test
