#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/clipboard_exchange.h"
#include "host/host_controller.h"
#include "ui/host_ui.h"

namespace tessaranth {

// The windows' view of the host over the real owners: the controller's state, identity and
// pairing store, the pairing refresher's link, the clipboard exchange and the composition root's
// refreshers. Main queue (the GUI thread) only, like everything it forwards to.
class ControllerHostUi final : public ui::HostUi {
 public:
  struct Parts {
    std::shared_ptr<Executor> main;
    std::shared_ptr<HostController> controller;
    // PairingRefresher::uri, and the port the listener is bound to.
    std::function<std::string()> pairingURI;
    std::function<std::uint16_t()> port;
    // Null without an X clipboard: the text then goes through Qt's clipboard, and with no
    // exchange there is nothing that could forward it.
    std::shared_ptr<ClipboardExchange> clipboard;
    std::function<void()> refreshSystem;
    std::function<void()> refreshAddresses;
    // The devices panel's forget: PairingRefresher::forget; empty: nothing is forgotten.
    std::function<void(const PairedDevice&)> forget;
  };

  // Throws std::invalid_argument without main, controller, pairingURI or port.
  explicit ControllerHostUi(Parts parts);

  HostState& state() override { return parts_.controller->state(); }
  Executor& main() override { return *parts_.main; }
  std::string hostName() const override { return parts_.controller->identity().hostName; }
  std::string version() const override { return parts_.controller->identity().version; }
  std::int64_t build() const override { return parts_.controller->identity().build; }
  std::uint16_t port() const override { return parts_.port(); }
  std::string pairingURI() const override { return parts_.pairingURI(); }
  bool needsSetup() const override;
  // The phone screen feature publishes no state yet.
  bool phoneOnScreen() const override { return false; }

  void rotateCode() override { parts_.controller->store().rotateCode(); }
  void copyText(const std::string& text) override;
  void clearLastError() override;
  void refreshSystem() override;
  void refreshAddresses() override;

  // The setup and devices panels'.
  void forget(const PairedDevice& device) override;
  std::string screenRecordingSentence() const override;
  std::string accessibilitySentence() const override;
  std::optional<std::string> storeAddress() const override;

 private:
  Parts parts_;
};

}  // namespace tessaranth
