#include "ui/file_recipient.h"

#include "files/file_destination.h"

namespace tessaranth::ui {

FileRecipient FileRecipient::of(const std::optional<HostLink>& link,
                                const std::vector<PairedDevice>& devices) {
  if (link) return {.kind = link->computer ? Kind::computer : Kind::phone, .name = link->name};
  // The file centre's rule, so that the window promises what the log line says.
  return {.kind = FileDestination::onlyPhones(devices) ? Kind::nextPhone : Kind::nextDevice,
          .name = {}};
}

}  // namespace tessaranth::ui
