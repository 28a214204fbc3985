#include "host/connection_source.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaranth::test {
namespace {

struct SourceCase {
  const char* address;
  const char* source;
};

TEST(ConnectionSourceTest, AnAddressCountsUnderItsSource) {
  const SourceCase cases[] = {
      {"192.168.1.20", "192.168.1.20"},
      // The dual-stack socket hands IPv4 peers over mapped into IPv6.
      {"::ffff:192.168.1.20", "192.168.1.20"},
      // One machine's or subscriber's addresses share their /64.
      {"2001:db8:1:2:a:b:c:d", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"fd12:3456:789a:1::5", "fd12:3456:789a:1::/64"},
      // Every device on the link shares fe80::/64: each address counts alone.
      {"fe80::1c2d:3e4f:5a6b:7c8d", "fe80::1c2d:3e4f:5a6b:7c8d"},
  };
  for (const SourceCase& c : cases) {
    EXPECT_EQ(connectionSource(boost::asio::ip::make_address(c.address)), c.source) << c.address;
  }
}

// With the host's own interface prefixes: an address on one of the host's links counts whole,
// one beyond them by its /64 as before. IPv4 and link-local addresses are not affected.
TEST(ConnectionSourceTest, AnAddressOnOneOfTheHostsLinksCountsWhole) {
  const auto prefix = [](const char* address, unsigned length) {
    return Ipv6Prefix{boost::asio::ip::make_address_v6(address).to_bytes(), length};
  };
  const std::vector<Ipv6Prefix> onLink = {prefix("fe80::1", 64), prefix("2001:db8:77::1", 64),
                                          prefix("fd12:3456:789a::1", 48),
                                          prefix("2001:db8:99::5", 128)};
  const SourceCase cases[] = {
      {"2001:db8:77::20", "2001:db8:77::20"},
      {"2001:db8:77:0:a:b:c:d", "2001:db8:77:0:a:b:c:d"},
      {"2001:db8:78::20", "2001:db8:78::/64"},  // the next /64: not on the link
      {"fd12:3456:789a:ff::5", "fd12:3456:789a:ff::5"},
      {"fd12:3456:789b::5", "fd12:3456:789b::/64"},
      {"2001:db8:99::5", "2001:db8:99::5"},
      {"2001:db8:99::6", "2001:db8:99::/64"},  // a /128 holds one address
      {"192.168.1.20", "192.168.1.20"},
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"fe80::1c2d:3e4f:5a6b:7c8d", "fe80::1c2d:3e4f:5a6b:7c8d"},
  };
  for (const SourceCase& c : cases) {
    EXPECT_EQ(connectionSource(boost::asio::ip::make_address(c.address), onLink), c.source)
        << c.address;
  }
}

}  // namespace
}  // namespace tessaranth::test
