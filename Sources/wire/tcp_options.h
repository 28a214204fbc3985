#pragma once

#include <chrono>
#include <system_error>

namespace tessaranth {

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
};

// Sets the options on a connected or listening TCP socket. Returns the first failure (errno under
// std::system_category), or an empty code.
std::error_code applyTcpOptions(int socketFd, const TcpOptions& options = {});

}  // namespace tessaranth
