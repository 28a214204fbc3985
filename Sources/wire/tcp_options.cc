#include "wire/tcp_options.h"

#include <netinet/in.h>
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

std::error_code applyTcpOptions(int socketFd, const TcpOptions& options) {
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
  return {};
}

}  // namespace tessaranth
