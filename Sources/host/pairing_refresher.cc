/*
 * Copies the store's pairing data into values the owner publishes, and ends the live link of a
 * device that is removed. refresh() writes through the references in published_, and uri() reads
 * the code and addresses back from there, so a link built before the first refresh carries
 * whatever the owner had set.
 */
#include "host/pairing_refresher.h"

#include <algorithm>

#include "host/pairing_link.h"
#include "wire/log.h"

namespace tessaranth {

PairingRefresher::PairingRefresher(std::shared_ptr<PairingStore> store, Outputs outputs,
                                   Collaborators collaborators)
    : store_(std::move(store)), published_(outputs), collaborators_(std::move(collaborators)) {}

void PairingRefresher::refresh() {
  // Code and expiry come from one call, so they belong to the same code.
  auto current = store_->currentCode();
  if (current.code != published_.code.get()) {
    published_.code = current.code;
    Log::debug("host: pairing code rotated");
  }
  published_.codeExpiresAt = current.expiresAt;
  published_.devices = sorted(store_->devices());
  if (published_.addresses->empty() && collaborators_.refreshAddresses) {
    collaborators_.refreshAddresses();
  }
}

std::vector<PairedDevice> PairingRefresher::sorted(std::vector<PairedDevice> devices) {
  std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
    // A device paired on day 1 and seen on day 5 comes before one paired on day 3 and not seen
    // since.
    return a.lastSeen.value_or(a.pairedAt) > b.lastSeen.value_or(b.pairedAt);
  });
  return devices;
}

std::string PairingRefresher::uri() const {
  PairingLink::Contents contents{
      .hostId = store_->hostId(),
      .hostName = collaborators_.hostName,
      .port = collaborators_.port ? collaborators_.port() : std::uint16_t{0},
      .addresses = published_.addresses.get(),
      .networkHostName =
          collaborators_.networkHostName ? collaborators_.networkHostName() : std::string(),
      .code = published_.code.get(),
  };
  return PairingLink::uri(contents);
}

void PairingRefresher::forget(const PairedDevice& device) {
  store_->remove(device.id);
  if (!collaborators_.liveDeviceId) return;
  auto live = collaborators_.liveDeviceId();
  // Another device's link stays open, as does one whose peer has no id yet.
  if (live && *live == device.id && collaborators_.closeLive) {
    collaborators_.closeLive("device removed");
  }
}

}  // namespace tessaranth
