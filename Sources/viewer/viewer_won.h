#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "wire/bytes.h"
#include "wire/frame_transport.h"
#include "wire/session_keys.h"

namespace tessaranth {

// The route that won a race: its transport (callbacks cleared, for the receiver to install its
// own; already closed when the race only probed), the keys of the link, the host that proved
// itself, and for a direct route the address and port that answered. Pure value.
struct ViewerWon {
  std::shared_ptr<FrameTransport> transport;
  SessionKeys keys;
  Bytes hostId;  // 16 bytes
  // A direct route's peer in numeric form ("192.168.1.20", "fe80::1%eth0"), or "?" when its
  // socket could not tell; nothing for the relay.
  std::optional<std::string> address;
  std::optional<std::uint16_t> port;  // a direct route's, when known
};

}  // namespace tessaranth
