#include "platform/tcp_send_queue.h"

// The kernel's own TCP_INFO: the C library's copy stops before the acknowledged byte count.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace tessaranth {

std::optional<TcpSendQueue> tcpSendQueue(int socketFd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socketFd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // An older kernel fills less of the structure than this one knows.
  if (size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    return std::nullopt;
  }
  int queued = 0;
  if (::ioctl(socketFd, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  // An older kernel does not tell the peer's window: it counts as open.
  const bool knowsWindow = size >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd;
  return TcpSendQueue{info.tcpi_bytes_acked, static_cast<std::uint64_t>(queued),
                      knowsWindow && info.tcpi_snd_wnd == 0 && queued > 0};
}

}  // namespace tessaranth
