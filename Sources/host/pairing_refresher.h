#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/published.h"
#include "wire/paired_device.h"
#include "wire/pairing_store.h"

namespace tessaranth {

// The host's side of the pairing code and the paired devices: republishes the store's code, its
// expiry and the devices (newest first) for the main window and the menus, builds the pairing
// link, and forgets a device. Main queue only; the store is read under its own lock. The owner
// (the host controller) keeps the published values and hands them in; they must outlive this.
//
// Controller calls it stands for: refresh() is `refreshPairing()`, uri() is `pairingURI`,
// forget() is `forget(_:)`.
class PairingRefresher {
 public:
  struct Outputs {
    Published<std::string>& code;
    Published<WallTime>& codeExpiresAt;
    Published<std::vector<PairedDevice>>& devices;
    const Published<std::vector<std::string>>& addresses;
  };
  struct Collaborators {
    // `refreshAddresses()`, run when the published addresses are empty.
    std::function<void()> refreshAddresses;
    // `hostName`, the port actually listened on, and the network host name ("name.local").
    std::string hostName;
    std::function<std::uint16_t()> port;
    std::function<std::string()> networkHostName;
    // The live link's device id (from its session snapshot), nothing without a live link or
    // before its peer introduced itself; and closing the live link with a reason.
    std::function<std::optional<std::string>()> liveDeviceId;
    std::function<void(const std::string& reason)> closeLive;
  };

  PairingRefresher(std::shared_ptr<PairingStore> store, Outputs outputs,
                   Collaborators collaborators);

  // `refreshPairing()`: publishes what changed (code and expiry independently, the sorted
  // devices only when they differ), then asks for addresses when none are published yet. The
  // code never reaches a log line: a change logs "host: pairing code rotated" (verbose only).
  void refresh();
  // `pairingURI`: the link with the code published at this moment.
  std::string uri() const;
  // `forget(_:)`: removes the device from the store, and closes the live link with "device
  // removed" when it belongs to that device.
  void forget(const PairedDevice& device);

  // The devices in the order the interface shows them: by last seen, else paired date, newest
  // first; a stable sort, so equal dates keep the store's order.
  static std::vector<PairedDevice> sorted(std::vector<PairedDevice> devices);

 private:
  std::shared_ptr<PairingStore> store_;
  Outputs published_;
  Collaborators collaborators_;
};

}  // namespace tessaranth
