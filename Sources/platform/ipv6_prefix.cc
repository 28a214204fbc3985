/*
 * Reads the machine's IPv6 prefixes from the interface list and tests addresses against them. A
 * netmask is reduced to a bit count, and the test compares that many leading bits, whole bytes
 * first and then the rest under a mask.
 */
#include "platform/ipv6_prefix.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cstring>
#include <memory>

namespace tessaranth {

bool Ipv6Prefix::contains(const Bytes16& address) const {
  const unsigned bits = length > 128 ? 128 : length;
  const unsigned whole = bits / 8;
  if (std::memcmp(address.data(), network.data(), whole) != 0) return false;
  const unsigned rest = bits % 8;
  // Also keeps a length of 128 from reading byte 16, one past the end.
  if (rest == 0) return true;
  // For length 60, 7 bytes are compared whole and 4 bits remain: 0xff00 >> 4 is 0xff0, cut to
  // 0xf0.
  const auto mask = static_cast<std::uint8_t>(0xff00u >> rest);
  return (address[whole] & mask) == (network[whole] & mask);
}

unsigned Ipv6Prefix::lengthOf(const Bytes16& netmask) {
  unsigned length = 0;
  for (const std::uint8_t byte : netmask) {
    const auto ones = static_cast<unsigned>(std::countl_one(byte));
    length += ones;
    if (ones < 8) break;
  }
  return length;
}

std::vector<Ipv6Prefix> Ipv6Prefix::ofInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0 || list == nullptr) return {};
  // Frees the list on every way out, so the entries must be copied before returning.
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<Ipv6Prefix> prefixes;
  for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET6) continue;
    if ((item->ifa_flags & IFF_UP) == 0 || item->ifa_netmask == nullptr) continue;
    Ipv6Prefix prefix;
    Bytes16 netmask{};
    std::memcpy(prefix.network.data(),
                &reinterpret_cast<const sockaddr_in6*>(item->ifa_addr)->sin6_addr, 16);
    std::memcpy(netmask.data(),
                &reinterpret_cast<const sockaddr_in6*>(item->ifa_netmask)->sin6_addr, 16);
    prefix.length = lengthOf(netmask);
    prefixes.push_back(prefix);
  }
  return prefixes;
}

}  // namespace tessaranth
