#pragma once

#include <memory>
#include <string>

#include "support/manual_queue.h"
#include "support/scripted_session_link.h"
#include "viewer/viewer_host.h"
#include "viewer/viewer_session.h"

namespace tessaranth::test {

// A viewer session for window tests: a real ViewerSession on a manual main queue, linked through
// a scripted link, with no store, files, pasteboard or defaults. The test moves the link and
// reads what the session sent.
struct ViewerSessionRig {
  static ViewerHost host(std::string name = "Studio", std::optional<std::string> os = {},
                         std::optional<std::string> desktop = {});

  explicit ViewerSessionRig(const ViewerHost& viewed = host());

  // The link comes online (or drops to `next`), and the session's main-queue work runs.
  void goOnline(bool relayed = false);
  void goOffline(ViewerLinkState next = ViewerLinkState::relinking("Reconnecting…"));
  void settle() { main->runUntilIdle(); }

  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  std::shared_ptr<ScriptedSessionLink> link = std::make_shared<ScriptedSessionLink>();
  std::shared_ptr<ViewerSession> session;
};

}  // namespace tessaranth::test
