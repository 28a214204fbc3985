#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "host/host_state.h"
#include "host/phone_screen_port.h"

namespace tessaranth {

// Fixed sample data for the snapshot command: the host's published state filled for one named
// situation, so that the main window and the menus can be drawn without a network, a phone or
// granted permissions. Nothing here runs while the host serves peers.
//
// The names: "setup" (nothing granted, nothing paired), "pair" and "notlinked" (the unlinked host
// with its code), "viewer" (a computer views this one), "updates" (a phone link with a package
// on its way); any other name gives the linked phone with three transfers, and "asking",
// "sharing", "stopped", "denied" and "unsupported" add that to the phone. Main queue.
struct PreviewSources {
  // Now, for the sample dates.
  const Clock* clock = nullptr;
  // The controller's version text and build number: the phone link's, and one below the
  // sample release's build.
  std::string version;
  std::int64_t build = 1;
  // The application's own "changelog.json"; nothing: it ships none.
  std::optional<std::filesystem::path> changelog;
  // The phone screen feature, whose state is recomputed at the end; nothing: no feature.
  PhoneScreenPort* phone = nullptr;
};

// Sets the common base, then what `name` adds, then has the phone screen feature recompute its
// state. Call after the pairing refresh.
void preview(const std::string& name, HostState& host, const PreviewSources& sources);

}  // namespace tessaranth
