#pragma once

#include <cstdint>
#include <optional>

namespace tessaranth {

// What the kernel holds on the sending side of one TCP connection: how much of what was written
// the peer's TCP has acknowledged, and how much waits unacknowledged (sent or not yet sent). A
// peer that takes what it is sent, however slowly, moves `acknowledged`; one whose receive window
// stays shut, or that vanished, leaves it where it was while `unacknowledged` stays above zero.
struct TcpSendQueue {
  // Bytes acknowledged since the connection was made; it only grows.
  std::uint64_t acknowledged = 0;
  // Bytes written to the socket and not yet acknowledged.
  std::uint64_t unacknowledged = 0;
  // The peer's TCP advertises no room: it is there (it answers the kernel's probes) but its
  // buffers are full, as a slow link's far end is while it drains them.
  bool windowShut = false;
};

// The send queue of `socketFd`, a connected TCP socket; nothing when the kernel cannot tell (not
// a TCP socket, closed, a kernel without the acknowledged count). Two system calls, so the two
// figures may be a moment apart (an acknowledgement between them); any thread.
std::optional<TcpSendQueue> tcpSendQueue(int socketFd);

}  // namespace tessaranth
