#pragma once

#include <cstdint>

namespace tessaranth {

// How far what a link sent has got, as its transport sees it (FrameTransport::sendProgress).
struct SendProgress {
  // Bytes the peer has acknowledged so far (on a TCP link, its TCP's acknowledgements); it only
  // grows.
  std::uint64_t acknowledged = 0;
  // Bytes the network took that the peer has not acknowledged yet (a socket's send queue).
  std::uint64_t unacknowledged = 0;
  // The peer's TCP advertises a shut window while bytes wait for it: alive, its buffers full.
  bool windowShut = false;
};

}  // namespace tessaranth
