#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace tessaranth {

// One paired host as the viewer store keeps it in viewer.json; its long-term key lives in the
// keyring. Equal when every field is. Pure value; any thread.
struct ViewerHost {
  std::string id;  // the host's 16-byte identity, lower-case hexadecimal
  std::string name;
  std::uint16_t port = 0;
  std::vector<std::string> addresses;  // most recent first, at most 8 once the store updated them
  std::optional<std::string> lastAddress;  // of the last direct link
  std::optional<std::string> relayUrl;     // the host's relay room address
  WallTime pairedAt;
  std::optional<WallTime> lastLinked;
  std::optional<std::string> os;       // "linux" for a Linux host; nothing for a Mac
  std::optional<std::string> desktop;  // the Linux desktop, lower case

  bool operator==(const ViewerHost&) const = default;
};

}  // namespace tessaranth
