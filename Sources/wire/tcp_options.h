#pragma once

#include <chrono>
#include <system_error>

namespace tessaranth {

// Every link's sockets (the host's accepted ones, the viewer's own, both ends' to the relay):
// pongs, acknowledgements and video frames pass a large record going to the peer, so only a little
// of it waits in the kernel ahead of them. The bound of a fast link: the link's sender lowers it
// to a fraction of a second of what a slower one takes (LinkSender).
inline constexpr int kLinkUnsentLowWater = 128 * 1024;

// The socket options of a link's TCP connection, applied by whoever creates the connection (the
// host's listener for accepted sockets, the viewer's dialer for its own). No-delay, because frames
// are small and latency matters more than packet count; keep-alive, so that a peer that vanished
// without a FIN (sleep, lost Wi-Fi) is noticed within idle + interval * count seconds even when
// nothing is being sent. The defaults are those of direct links.
struct TcpOptions {
  bool noDelay = true;
  std::chrono::seconds keepAliveIdle{5};
  std::chrono::seconds keepAliveInterval{2};
  int keepAliveCount = 3;
  // At most this much of what was written waits unsent in the kernel (TCP_NOTSENT_LOWAT); the
  // rest waits in the link's own outbox, where what is sent later can still go ahead of it
  // (LinkSender). 0: the kernel's own rule, which on a slow link keeps megabytes unsent.
  int unsentLowWater = kLinkUnsentLowWater;
};

// Sets TCP_NOTSENT_LOWAT on a TCP socket: at most `bytes` unsent wait there (a link's sender,
// following its peer's rate). Returns the failure, or an empty code.
std::error_code setUnsentLowWater(int socketFd, int bytes);

// Sets SO_SNDBUF on a TCP socket (the kernel doubles it for its bookkeeping); from then on the
// kernel no longer sizes it itself. Returns the failure, or an empty code.
std::error_code setSendBuffer(int socketFd, int bytes);

// Sets the options on a connected or listening TCP socket. Returns the first failure (errno under
// std::system_category), or an empty code.
std::error_code applyTcpOptions(int socketFd, const TcpOptions& options = {});

// DSCP AF41 (34), the class for interactive video, in the upper six bits of the TOS byte.
inline constexpr int kInteractiveVideoTos = 34 << 2;

// Marks a connected socket's traffic as interactive video (the viewer's routes and the relay's
// data channels): the TOS byte (or IPv6 traffic class) AF41, and the interactive queueing
// priority, set explicitly because the kernel's own mapping of that TOS would pick "bulk".
// Returns the first failure, or an empty code.
std::error_code markInteractiveVideo(int socketFd, bool ipv6);

}  // namespace tessaranth
