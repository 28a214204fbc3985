#pragma once

#include <memory>

#include "platform/descriptor.h"
#include "platform/netlink_transport.h"

namespace tessaranth {

// A generic-netlink socket (NETLINK_GENERIC) of the calling thread's network namespace, for
// questions to kernel families such as nl80211. Blocking only in receive(), bounded by its
// timeout. One thread.
class GenericNetlinkSocket final : public NetlinkTransport {
 public:
  // Nothing when the system gives no such socket.
  static std::unique_ptr<GenericNetlinkSocket> open();

  bool send(std::span<const std::uint8_t> request) override;
  std::optional<std::vector<std::uint8_t>> receive(Duration timeout) override;

  explicit GenericNetlinkSocket(int fd) : fd_(fd) {}

 private:
  Descriptor fd_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace tessaranth
