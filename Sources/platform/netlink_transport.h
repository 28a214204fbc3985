#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"

namespace tessaranth {

// A netlink socket as its users need it: send one request, receive the kernel's datagrams one at
// a time with a bounded wait. The real one is GenericNetlinkSocket; tests script the kernel's
// side. One thread.
class NetlinkTransport {
 public:
  virtual ~NetlinkTransport() = default;

  // Sends one request to the kernel; false when the socket refused it.
  virtual bool send(std::span<const std::uint8_t> request) = 0;
  // The next datagram from the kernel, waiting at most `timeout`; nothing when none came in time
  // or the socket failed. Datagrams from anyone but the kernel never come out.
  virtual std::optional<std::vector<std::uint8_t>> receive(Duration timeout) = 0;
};

}  // namespace tessaranth
