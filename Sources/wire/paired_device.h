#pragma once

#include <optional>
#include <string>

#include "base/clock.h"
#include "wire/bytes.h"

namespace tessaranth {

// A phone or computer that has paired with this host, as the pairing store keeps it.
struct PairedDevice {
  std::string id;                    // the 16-byte identity of its hello, lower-case hex
  std::string name;                  // its name as it last reported it
  Bytes key;                         // 32-byte long-term pre-shared key of every later handshake
  WallTime pairedAt;                 // when it paired
  std::optional<WallTime> lastSeen;  // when a link with it last introduced itself
  std::optional<std::string> kind;   // a viewing computer's kind ("mac", "linux"); none for a phone

  bool operator==(const PairedDevice&) const = default;
};

}  // namespace tessaranth
