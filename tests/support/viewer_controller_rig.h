#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_viewer_windows.h"
#include "support/manual_queue.h"
#include "support/memory_viewer_keyring.h"
#include "support/scripted_routes.h"
#include "support/scripted_session_link.h"
#include "support/temp_folder.h"
#include "viewer/viewer_controller.h"
#include "wire/pairing_store.h"

namespace tessaranth::test {

// Browsing that reports nothing of its own (a test feeds results through HostBrowser::update);
// each start counts in `starts` when given.
HostBrowser::MakeBrowser quietBrowsing(int* starts = nullptr);

// A viewer controller in virtual time: the main queue, the store's writer and the pairing
// attempts run on manual queues of one clock; the store keeps its keys in a keyring in memory;
// the windows are a FakeViewerWindows; every session runs over a ScriptedSessionLink of its own
// (kept in `links`, in the order made); presence queries are recorded for the test to answer;
// pairing races over ScriptedRoutes. Not quiet and without a debug pipe unless `tweak` says so.
// The test's thread only.
class ViewerControllerRig {
 public:
  struct Ask {
    std::string relayUrl;
    std::function<void(bool)> answer;
  };

  explicit ViewerControllerRig(std::function<void(ViewerController::Dependencies&)> tweak = {});
  ~ViewerControllerRig();

  // Runs the writer and the main queue until neither has work left.
  void settle();
  // Moves virtual time forward, settling every queue at each deadline on the way.
  void advance(Duration d);
  // A host stored with a key, as a pairing would leave it.
  ViewerHost store(const std::string& id, const std::string& name,
                   std::optional<std::string> relayUrl = std::nullopt);
  ViewerControllerState& state() { return controller->state(); }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>(clock, "tessaranth.main");
  std::shared_ptr<ManualQueue> writer = std::make_shared<ManualQueue>(clock, "viewer store");
  std::shared_ptr<ManualQueue> pairingQueue =
      std::make_shared<ManualQueue>(clock, "tessaranth.viewer.pairing");
  std::shared_ptr<ScriptedRoutes> routes = std::make_shared<ScriptedRoutes>(*clock);
  TempFolder folder;
  std::shared_ptr<MemoryViewerKeyring> keyring = std::make_shared<MemoryViewerKeyring>();
  std::shared_ptr<ViewerStore> viewerStore;
  std::shared_ptr<PairingStore> pairing;
  FakeViewerWindows windows;
  std::vector<std::shared_ptr<ScriptedSessionLink>> links;
  std::vector<Ask> asks;
  // How often browsing started (once at most: the browser starts its source once).
  int browseStarts = 0;
  std::shared_ptr<ViewerController> controller;
};

}  // namespace tessaranth::test
