#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tessaranth {

// One IPv6 prefix of this machine's interfaces (an address with its netmask, as the interface
// list gives it), for telling a peer on one of the machine's own links from one beyond them.
struct Ipv6Prefix {
  using Bytes16 = std::array<std::uint8_t, 16>;

  Bytes16 network{};    // an address of the prefix; the bits past `length` do not count
  unsigned length = 0;  // 0 to 128

  // Whether `address` lies inside the prefix.
  bool contains(const Bytes16& address) const;
  // The prefix length a netmask stands for: its leading one bits.
  static unsigned lengthOf(const Bytes16& netmask);
  // The IPv6 prefixes of the interfaces that are up, in the system's order; empty when the
  // system cannot list them. One getifaddrs call (a netlink dump each time): callers keep the
  // result for a while rather than ask per packet or connection. Any thread.
  static std::vector<Ipv6Prefix> ofInterfaces();

  bool operator==(const Ipv6Prefix&) const = default;
};

}  // namespace tessaranth
