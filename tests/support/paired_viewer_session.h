#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "session/memory_pasteboard.h"
#include "support/fake_network_path_monitor.h"
#include "support/fake_wake_signal.h"
#include "support/in_process_host.h"
#include "support/memory_viewer_keyring.h"
#include "support/temp_folder.h"
#include "viewer/viewer_pairing.h"
#include "viewer/viewer_session.h"

namespace tessaranth::test {

// A viewer paired with an in-process host by the host's current code, and its session built the
// product's way around a real link (loopback only), video decoder and file centre; its clipboard
// in memory, its stores and downloads in a temporary folder. Everything that reaches the main
// queue runs in the host's eventually(). The session is made but not started.
class PairedViewerSession {
 public:
  explicit PairedViewerSession(InProcessHost& host);
  ~PairedViewerSession();
  PairedViewerSession(const PairedViewerSession&) = delete;
  PairedViewerSession& operator=(const PairedViewerSession&) = delete;

  // Whether pairing worked and the session exists.
  bool ready() const { return session != nullptr; }
  // Starts the session and waits until its link is online and the host's live link is this
  // viewer, introduced.
  bool startAndLink();
  std::filesystem::path downloads() const { return folder / "downloads"; }

  TempFolder folder{"tessaranth-viewer"};
  std::shared_ptr<MemoryViewerKeyring> keyring = std::make_shared<MemoryViewerKeyring>();
  std::shared_ptr<ViewerStore> store;
  std::shared_ptr<PairingStore> own;
  std::optional<ViewerPairing::Result> paired;
  std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();
  std::shared_ptr<ViewerSession> session;

 private:
  std::optional<ViewerPairing::Result> pair();

  InProcessHost& host_;
  FakeNetworkPaths paths_;
  FakeWakeSignals wakes_;
};

}  // namespace tessaranth::test
