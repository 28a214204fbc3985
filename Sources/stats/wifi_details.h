#pragma once

#include <optional>
#include <string>

#include "wire/json.h"

namespace tessaranth {

// The radio figures of one Wi-Fi interface for the "net" section's "wifi" object ("rssi",
// "noise", "txRate", "channel", "band", "width", "phy"); nothing when the radio gives none. The
// network reader asks at most every 4 s per interface. The sampler's thread only.
class WifiDetails {
 public:
  virtual ~WifiDetails() = default;
  virtual std::optional<JsonValue> details(const std::string& interface) = 0;
};

}  // namespace tessaranth
