#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaranth {

// One direct route to a host: an address or network name and a TCP port, with the interface of
// an IPv6 link-local address as its scope. Two endpoints are the same route when their text
// forms are equal ("host:port", "[v6]:port", "[v6%scope]:port"), which is how a host's last
// address, its service record's address and its stored addresses are told apart. IP literals are
// kept in their canonical form, so "FE80::0001" and "fe80::1" are one route. Pure value; any
// thread.
struct DirectEndpoint {
  std::string host;  // without brackets or scope
  std::uint16_t port = 0;
  std::string scope;  // an interface name; empty for none

  // From an address as stored or typed ("192.168.1.20", "studio.local", "fe80::1%en0") and a
  // port; a "%" suffix of an IPv6 address becomes the scope.
  static DirectEndpoint from(std::string_view address, std::uint16_t port);

  bool isIPv6() const;
  std::string text() const;

  bool operator==(const DirectEndpoint& other) const { return text() == other.text(); }
};

}  // namespace tessaranth
