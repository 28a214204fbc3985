/*
 * Sets kernel options on link sockets through one setsockopt wrapper that turns a failure into an
 * error code. Functions that apply several settings stop at the first failure and leave the
 * earlier ones in place.
 */
#include "wire/tcp_options.h"

#include <linux/pkt_sched.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace tessaranth {
namespace {

std::error_code setIntOption(int fd, int level, int name, int value) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0) {
    return std::error_code(errno, std::system_category());
  }
  return {};
}

}  // namespace

std::error_code setUnsentLowWater(int socketFd, int bytes) {
  return setIntOption(socketFd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, bytes);
}

std::error_code setSendBuffer(int socketFd, int bytes) {
  return setIntOption(socketFd, SOL_SOCKET, SO_SNDBUF, bytes);
}

std::error_code applyTcpOptions(int socketFd, const TcpOptions& options) {
  // With the default keep-alive values, a peer that falls silent is given up after about 5 + 2 * 3
  // = 11 s.
  const struct {
    int level;
    int name;
    int value;
  } settings[] = {
      {IPPROTO_TCP, TCP_NODELAY, options.noDelay ? 1 : 0},
      {SOL_SOCKET, SO_KEEPALIVE, 1},
      {IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(options.keepAliveIdle.count())},
      {IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(options.keepAliveInterval.count())},
      {IPPROTO_TCP, TCP_KEEPCNT, options.keepAliveCount},
  };
  for (const auto& setting : settings) {
    if (auto error = setIntOption(socketFd, setting.level, setting.name, setting.value)) {
      return error;
    }
  }
  // Zero skips the call, so a limit already set on the socket stays.
  if (options.unsentLowWater > 0) {
    return setIntOption(socketFd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, options.unsentLowWater);
  }
  return {};
}

std::error_code markInteractiveVideo(int socketFd, bool ipv6) {
  if (auto error = setIntOption(socketFd, ipv6 ? IPPROTO_IPV6 : IPPROTO_IP,
                                ipv6 ? IPV6_TCLASS : IP_TOS, kInteractiveVideoTos)) {
    return error;
  }
  // Must come after the TOS: on Linux, setting IP_TOS also rewrites the socket's priority, which
  // would undo this one.
  return setIntOption(socketFd, SOL_SOCKET, SO_PRIORITY, TC_PRIO_INTERACTIVE);
}

}  // namespace tessaranth
