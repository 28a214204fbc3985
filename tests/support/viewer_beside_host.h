#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_network_path_monitor.h"
#include "support/fake_wake_signal.h"
#include "support/in_process_host.h"
#include "support/memory_viewer_keyring.h"
#include "support/temp_folder.h"
#include "viewer/viewer_link.h"
#include "viewer/viewer_pairing.h"
#include "viewer/viewer_store.h"
#include "wire/json.h"

namespace tessaranth::test {

// A viewer beside a host (in process, or the real executable), on real queues and sockets: its
// store (keys in a memory keyring), and the pairings and the link it makes to the host. Whatever
// reaches the main queue runs while eventually() pumps it; the states the link publishes are
// kept there.
class ViewerBesideHost {
 public:
  // Beside the host in process, sharing its main queue.
  explicit ViewerBesideHost(InProcessHost& host);
  // Beside a host in another process, with a main queue of its own; `deviceId` is the identity
  // the viewer's store starts with.
  explicit ViewerBesideHost(const Bytes& deviceId);
  ~ViewerBesideHost();
  ViewerBesideHost(const ViewerBesideHost&) = delete;
  ViewerBesideHost& operator=(const ViewerBesideHost&) = delete;

  static JsonValue clientInfo();

  // Runs the main queue until `done` holds (real time); false after `limit`.
  bool eventually(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Pairs with the host in process by `code` over `endpoints` and `relay`; nothing when no result
  // came.
  std::optional<ViewerPairing::Outcome> pair(std::vector<DirectEndpoint> endpoints,
                                             std::optional<std::string> relay,
                                             const std::string& code);
  // Stores a host and its key; false when the store did not.
  bool add(const ViewerHost& host, const Bytes& key);
  // The host in process as a paired host reached at 127.0.0.1:`port`: the host pairs this
  // viewer's device directly and the viewer stores the host.
  ViewerHost pairDirectly(std::uint16_t port);

  // The link to `hostId`, on a queue whose timers run on `clock`; its states and records are
  // kept below.
  void makeLink(const std::string& hostId, std::optional<std::string> forcePath = std::nullopt,
                std::shared_ptr<Clock> clock = Clock::system());
  // The first record of `type` the link passed on, as a JSON object.
  std::optional<JsonValue> record(std::uint8_t type);
  bool has(std::uint8_t type);
  bool online() const { return !states.empty() && states.back().isOnline(); }
  // Whether `state` was published at some point.
  bool saw(const ViewerLinkState& state) const;

  TempFolder folder{"tessaranth-viewer"};
  std::shared_ptr<MemoryViewerKeyring> keyring = std::make_shared<MemoryViewerKeyring>();
  std::shared_ptr<ViewerStore> store;
  FakeNetworkPaths paths;
  FakeWakeSignals wakes;
  std::shared_ptr<ViewerLink> link;
  std::vector<ViewerLinkState> states;  // main queue
  std::shared_ptr<MainQueue> main;

 private:
  InProcessHost* host_ = nullptr;
  std::mutex mutex_;
  std::vector<std::pair<std::uint8_t, Bytes>> records_;
};

}  // namespace tessaranth::test
