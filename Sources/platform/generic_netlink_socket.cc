#include "platform/generic_netlink_socket.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tessaranth {
namespace {

// Large enough for any one datagram of a dump: the kernel fills dump datagrams up to about
// 32 KiB.
constexpr std::size_t kDatagramMax = 64 * 1024;

}  // namespace

std::unique_ptr<GenericNetlinkSocket> GenericNetlinkSocket::open() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_GENERIC);
  if (fd < 0) return nullptr;
  auto socket = std::make_unique<GenericNetlinkSocket>(fd);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) return nullptr;
  return socket;
}

bool GenericNetlinkSocket::send(std::span<const std::uint8_t> request) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  while (true) {
    const auto sent = ::sendto(fd_.get(), request.data(), request.size(), 0,
                               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (sent >= 0) return static_cast<std::size_t>(sent) == request.size();
    if (errno != EINTR) return false;
  }
}

std::optional<std::vector<std::uint8_t>> GenericNetlinkSocket::receive(Duration timeout) {
  using std::chrono::milliseconds;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  buffer_.resize(kDatagramMax);
  while (true) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd wait{fd_.get(), POLLIN, 0};
    const int ready =
        ::poll(&wait, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    sockaddr_nl sender{};
    socklen_t senderSize = sizeof sender;
    const auto received = ::recvfrom(fd_.get(), buffer_.data(), buffer_.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      // ENOBUFS: the kernel dropped part of an answer; the caller's answer never completes and
      // ends at its deadline.
      if (errno == ENOBUFS) continue;
      return std::nullopt;
    }
    // Another process may write to our port; only the kernel (port 0) answers.
    if (sender.nl_pid != 0) continue;
    // A datagram cut to the buffer would read as a malformed answer: dropped, the answer ends at
    // its deadline.
    if (static_cast<std::size_t>(received) > buffer_.size()) continue;
    return std::vector<std::uint8_t>(buffer_.begin(), buffer_.begin() + received);
  }
}

}  // namespace tessaranth
