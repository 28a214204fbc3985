#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/published.h"
#include "viewer/nearby_computer.h"
#include "viewer/viewer_host.h"

namespace tessaranth {

// What the viewer controller publishes for the windows: the connect window, the main window's
// other computers panel, the status menu and the menu bar observe it. Main queue only.
struct ViewerControllerState {
  // The paired computers, in the store's order.
  Published<std::vector<ViewerHost>> hosts;
  // The computers browsing finds now, in the browser's order.
  Published<std::vector<NearbyComputer>> nearby;
  // Browsing cannot look for computers (no Avahi daemon, or it refused): `nearby` does not fill
  // until it works again.
  Published<bool> browsingFailed{false};
  // The relay's answer per stored host id: true online, false offline; no entry: unknown.
  Published<std::map<std::string, bool>> presence;
  // The ids of the hosts whose viewer windows are open.
  Published<std::set<std::string>> open;
  // A pairing attempt runs.
  Published<bool> pairing{false};
  // The sentence of the last pairing failure; none again at the start of every pair().
  Published<std::optional<std::string>> pairError;
  // A pairing link that arrived from outside and waits for the connect window, which takes it
  // and sets this back to none. Holds a code: never logged.
  Published<std::optional<std::string>> prefill;
  // "Pair again…" for a stored host: its last address with its port, as typed ("host:port",
  // "[v6]:port"; empty when none is known), waiting for the connect window, which puts it in the
  // link field, empties the code field and gives it the keyboard, then sets this back to none.
  Published<std::optional<std::string>> pairAgain;
};

}  // namespace tessaranth
