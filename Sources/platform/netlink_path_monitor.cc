#include "platform/netlink_path_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_fd.h"
#include "platform/netlink_request.h"
#include "platform/netlink_route_state.h"

namespace tessaranth {

struct NetlinkPathMonitor::Shared {
  int socket = -1;
  EventFd stop;
  Handler onPath;
  std::thread thread;

  ~Shared() {
    if (socket >= 0) ::close(socket);
  }

  void run();
  bool requestDump(std::uint16_t type, std::uint32_t sequence);
};

namespace {

// Dumps run one at a time on the socket: links first (so addresses find their interface), then
// addresses, then the picture is complete and notifications keep it current.
enum class Phase { links, addresses, live };

}  // namespace

bool NetlinkPathMonitor::Shared::requestDump(std::uint16_t type, std::uint32_t sequence) {
  // All zero: every family.
  NetlinkRequest request(type, NLM_F_REQUEST | NLM_F_DUMP, sequence);
  if (type == RTM_GETLINK) {
    const ifinfomsg body{};
    request.fixed(&body, sizeof body);
  } else {
    const ifaddrmsg body{};
    request.fixed(&body, sizeof body);
  }
  const auto bytes = request.bytes();
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                  sizeof kernel) >= 0;
}

void NetlinkPathMonitor::Shared::run() {
  NetlinkRouteState state;
  Phase phase = Phase::links;
  bool redumpWanted = false;
  std::uint32_t sequence = 1;
  std::optional<std::string> lastSignature;
  std::vector<std::uint8_t> buffer(64 * 1024);

  auto startOver = [&] {
    state.clear();
    phase = Phase::links;
    redumpWanted = false;
    return requestDump(RTM_GETLINK, ++sequence);
  };
  if (!requestDump(RTM_GETLINK, sequence)) return;

  while (true) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    // POLLERR on a netlink socket means ENOBUFS, which the next recv reports.
    while (true) {
      auto received = ::recv(socket, buffer.data(), buffer.size(), MSG_TRUNC);
      if (received < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == ENOBUFS) {
          // Notifications were dropped: the picture is stale.
          if (phase == Phase::live) {
            if (!startOver()) return;
          } else {
            redumpWanted = true;
          }
          continue;
        }
        return;
      }
      if (static_cast<std::size_t>(received) > buffer.size()) {
        // Truncated: grow and read everything again.
        buffer.resize(static_cast<std::size_t>(received));
        if (phase == Phase::live) {
          if (!startOver()) return;
        } else {
          redumpWanted = true;
        }
        continue;
      }
      auto result = state.apply({buffer.data(), static_cast<std::size_t>(received)});
      if (result.overrun) {
        if (phase == Phase::live) {
          if (!startOver()) return;
          continue;
        }
        redumpWanted = true;
      }
      if (result.dumpDone && phase != Phase::live) {
        if (redumpWanted) {
          if (!startOver()) return;
        } else if (phase == Phase::links) {
          phase = Phase::addresses;
          if (!requestDump(RTM_GETADDR, ++sequence)) return;
        } else {
          phase = Phase::live;
        }
      }
    }
    if (phase != Phase::live) continue;
    auto path = state.path();
    auto signature = path.signature();
    if (lastSignature == signature) continue;
    lastSignature = signature;
    onPath(path);
  }
}

NetlinkPathMonitor::NetlinkPathMonitor() : shared_(std::make_shared<Shared>()) {}

NetlinkPathMonitor::~NetlinkPathMonitor() {
  if (!shared_->thread.joinable()) return;
  shared_->stop.notify();
  if (shared_->thread.get_id() == std::this_thread::get_id()) {
    // Destroyed from inside a report: the thread sees the stop signal once the report returns
    // and keeps its own reference to the shared state until then.
    shared_->thread.detach();
  } else {
    shared_->thread.join();
  }
}

void NetlinkPathMonitor::start(Handler onPath) {
  if (shared_->thread.joinable() || !shared_->stop.valid()) return;
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return;
  shared_->socket = fd;
  // Room for a burst of notifications (an interface coming up brings several addresses).
  int size = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) return;
  shared_->onPath = std::move(onPath);
  shared_->thread = std::thread([shared = shared_] { shared->run(); });
}

std::unique_ptr<NetworkPathMonitor> NetworkPathMonitor::system() {
  return std::make_unique<NetlinkPathMonitor>();
}

}  // namespace tessaranth
