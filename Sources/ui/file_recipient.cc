#include "ui/file_recipient.h"

#include <algorithm>

namespace tessaranth::ui {

FileRecipient FileRecipient::of(const std::optional<HostLink>& link,
                                const std::vector<PairedDevice>& devices) {
  if (link) return {.kind = link->computer ? Kind::computer : Kind::phone, .name = link->name};
  // Any kind at all is a computer's: the promise of a phone stays on the safe side.
  const bool onlyPhones =
      !devices.empty() && std::none_of(devices.begin(), devices.end(),
                                       [](const PairedDevice& device) { return device.kind; });
  return {.kind = onlyPhones ? Kind::nextPhone : Kind::nextDevice, .name = {}};
}

}  // namespace tessaranth::ui
