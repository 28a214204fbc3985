#pragma once

#include <functional>
#include <optional>
#include <string>

#include "viewer/nearby_computer.h"
#include "viewer/viewer_controller_state.h"

namespace tessaranth::ui {

// The viewer side as the windows see it: the viewer controller's published state and the
// operations the connect window, the other computers panel, the status menu and the menu bar
// call. The application implements it over the viewer controller; until it composes one, the
// windows leave every viewer control out. Tests use a scripted fake. Everything here is read and
// called on the main queue, which is the GUI thread.
class ViewerPort {
 public:
  // The viewer controller's published state.
  using State = ViewerControllerState;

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
  // The connect window with its pairing panel ready to pair the stored host again: its last
  // address and port in `pairAgain`, then showConnect(). Nothing for an id that is not stored.
  virtual void pairAgain(const std::string& id) = 0;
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
