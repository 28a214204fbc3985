#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/published.h"
#include "viewer/nearby_computer.h"
#include "viewer/viewer_host.h"

namespace tessaranth::ui {

// The viewer side as the windows see it: the viewer controller's published state and the
// operations the connect window, the other computers panel, the status menu and the menu bar
// call. The application implements it over the viewer controller; until it composes one, the
// windows leave every viewer control out. Tests use a scripted fake. Everything here is read and
// called on the main queue, which is the GUI thread.
class ViewerPort {
 public:
  struct State {
    // The paired computers, in the store's order.
    Published<std::vector<ViewerHost>> hosts;
    // The computers browsing finds now, in the browser's order.
    Published<std::vector<NearbyComputer>> nearby;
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
  };

  virtual ~ViewerPort() = default;

  virtual State& state() = 0;

  // The stored host's viewer window, made and started when it is not open yet; shown, and with
  // `activate` brought to the front with focus. Nothing for an id that is not stored.
  virtual void open(const std::string& id, bool activate) = 0;
  // Closes the host's viewer window, deletes its key and removes it from the store (it then
  // leaves `hosts`) and from `presence`.
  virtual void forget(const std::string& id) = 0;
  // The connect window, made on the first call and kept; browsing and presence refresh with it.
  virtual void showConnect() = 0;
  // Pairs with the raw texts of the two fields and the picked computer. Sets `pairError` to none
  // first; refuses at once (publishing the sentence) or runs the attempt while `pairing` is true.
  // `completion` (may be empty) learns on the main queue whether it succeeded.
  virtual void pair(const std::string& link, const std::string& code,
                    const std::optional<NearbyComputer>& nearby,
                    std::function<void(bool)> completion) = 0;
  // A URL that reached the application: a pairing link goes to `prefill` and the connect window
  // shows; anything else is ignored.
  virtual void handle(const std::string& url) = 0;
};

}  // namespace tessaranth::ui
