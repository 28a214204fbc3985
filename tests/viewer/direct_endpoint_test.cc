/*
 * Checks the text form of a direct endpoint, which is its address and port in one canonical
 * string, and that equality agrees with that form.
 */
#include "viewer/direct_endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaranth {
namespace {

TEST(DirectEndpointTest, TextFormsNameTheRoute) {
  struct Case {
    std::string address;
    std::uint16_t port;
    std::string text;
  };
  // IPv6 addresses get brackets to keep the port's colon apart from their own, and are rewritten
  // in short lower-case form: FE80:0:0::0001%wlan0 with port 1 becomes [fe80::1%wlan0]:1. The
  // interface after the percent sign is kept.
  const std::vector<Case> cases = {
      {"192.168.1.20", 52701, "192.168.1.20:52701"},
      {"studio.local", 52799, "studio.local:52799"},
      {"fe80::1", 52701, "[fe80::1]:52701"},
      {"fe80::1%en0", 52701, "[fe80::1%en0]:52701"},
      {"FE80:0:0::0001%wlan0", 1, "[fe80::1%wlan0]:1"},
      {"::ffff:10.0.0.1", 0, "[::ffff:10.0.0.1]:0"},
      {"010.000.000.001", 5, "010.000.000.001:5"},  // not an IPv4 literal to inet_pton: a name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(DirectEndpoint::from(c.address, c.port).text(), c.text);
  }
}

TEST(DirectEndpointTest, EndpointsAreEqualWhenTheirTextFormsAre) {
  // The interface is a field of its own here, whereas from() splits it off the address, so both
  // ways of building must meet in one value.
  const DirectEndpoint resolved{"fe80::1", 52701, "en0"};
  EXPECT_EQ(DirectEndpoint::from("fe80::0:1%en0", 52701), resolved);
  EXPECT_NE(DirectEndpoint::from("fe80::1%en1", 52701), resolved);
  EXPECT_NE(DirectEndpoint::from("fe80::1", 52701), resolved);
  EXPECT_NE(DirectEndpoint::from("fe80::1%en0", 52702), resolved);
  EXPECT_EQ(DirectEndpoint::from("10.0.0.1", 80), (DirectEndpoint{"10.0.0.1", 80, ""}));
  EXPECT_NE(DirectEndpoint::from("studio.local", 80), DirectEndpoint::from("Studio.local", 81));
}

}  // namespace
}  // namespace tessaranth
