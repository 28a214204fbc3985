/*
 * Checks that a netmask gives its prefix length, that contains() compares just the leading bits,
 * and that the prefixes listed for this machine include its loopback address. bytes() turns
 * address text into the 16 bytes all tests work on. The last test uses the kernel's list as its
 * reference and is skipped where ::1 is absent.
 */
#include "platform/ipv6_prefix.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>

namespace tessaranth::test {
namespace {

// inet_pton returns 1 only for a well-formed address, so a typo in a table fails with its text.
Ipv6Prefix::Bytes16 bytes(const char* text) {
  Ipv6Prefix::Bytes16 result{};
  EXPECT_EQ(::inet_pton(AF_INET6, text, result.data()), 1) << text;
  return result;
}

TEST(Ipv6PrefixTest, ANetmaskGivesItsLeadingOnes) {
  // Lengths need not be whole bytes: ff80 has nine leading ones, so 48 + 9 = 57, and fe00 has
  // seven, so 16 + 7 = 23.
  const std::pair<const char*, unsigned> cases[] = {
      {"::", 0},
      {"ffff:ffff:ffff:ffff::", 64},
      {"ffff:ffff:ffff:ff80::", 57},
      {"ffff:fe00::", 23},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128},
  };
  for (const auto& [mask, length] : cases)
    EXPECT_EQ(Ipv6Prefix::lengthOf(bytes(mask)), length) << mask;
}

TEST(Ipv6PrefixTest, AnAddressIsInsideWhenItsFirstBitsMatch) {
  struct Case {
    const char* network;
    unsigned length;
    const char* address;
    bool inside;
  };
  // The network may have bits set past its length, such as the final 1 with 64. Length 57 is seven
  // bytes and one bit: 0x80 and 0xff share that top bit, 0x7f does not. Length 0 compares nothing,
  // so any address is inside.
  const Case cases[] = {
      {"2001:db8:77::1", 64, "2001:db8:77::ffff", true},
      {"2001:db8:77::1", 64, "2001:db8:77:1::1", false},
      // A length that ends inside a byte: 2001:db8:77:80::/57 spans :80 to :ff.
      {"2001:db8:77:80::", 57, "2001:db8:77:ff::1", true},
      {"2001:db8:77:80::", 57, "2001:db8:77:7f::1", false},
      {"2001:db8::5", 128, "2001:db8::5", true},
      {"2001:db8::5", 128, "2001:db8::4", false},
      {"2001:db8::5", 0, "fe80::1", true},
  };
  for (const Case& c : cases) {
    // The extra parentheses keep the preprocessor from splitting the braces at their comma into
    // two macro arguments.
    EXPECT_EQ((Ipv6Prefix{bytes(c.network), c.length}.contains(bytes(c.address))), c.inside)
        << c.network << "/" << c.length << " " << c.address;
  }
}

// The kernel's own list (/proc/net/if_inet6) names ::1 on the loopback interface whenever it has
// it: then the interfaces' prefixes hold ::1/128.
TEST(Ipv6PrefixTest, TheInterfacesPrefixesHoldTheLoopbackAddress) {
  std::ifstream list("/proc/net/if_inet6");
  std::string line;
  bool loopbackHasIt = false;
  while (std::getline(list, line)) {
    // Each line starts with the address as 32 hex digits without colons. The space in the pattern
    // marks the end of that field.
    loopbackHasIt = loopbackHasIt || line.starts_with("00000000000000000000000000000001 ");
  }
  if (!loopbackHasIt) GTEST_SKIP() << "no ::1 on this machine";
  const auto prefixes = Ipv6Prefix::ofInterfaces();
  EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), Ipv6Prefix{bytes("::1"), 128}),
            prefixes.end());
}

}  // namespace
}  // namespace tessaranth::test
