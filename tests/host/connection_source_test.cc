#include "host/connection_source.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessaranth::test
