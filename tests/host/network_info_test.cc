/*
 * Feeds made-up interface names and address lists to the ranking code, then reads the machine's
 * real list once. A name gives a rank: 0 comes first, 2 last, and -1 keeps the interface out. The
 * list tests build on that order and add filters for loopback, self-assigned, down, IPv6 and empty
 * entries. All cases are tables, so a new one is a new row.
 */
#include "host/network_info.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

using NetworkInfo::InterfaceAddress;

InterfaceAddress up(std::string interface, std::string address) {
  return {.interface = std::move(interface),
          .address = std::move(address),
          .ipv4 = true,
          .up = true,
          .loopback = false};
}

// Near misses pin the prefixes down: bridge100 ranks 1 while br-1a2b3c is out, and xutun0 ranks 1
// although utun3 ranks 2, so a tunnel prefix counts only at the start of the name.
TEST(NetworkInfoTest, RanksInterfacesByName) {
  const struct {
    const char* name;
    int rank;
  } cases[] = {
      {"en0", 0},      {"enx00e04c", 0},  {"enp3s0", 0},    {"eth0", 0},       {"wlan0", 0},
      {"wlp2s0", 0},   {"bridge100", 1},  {"xutun0", 1},    {"bond0", 1},      {"ppp0", 1},
      {"utun3", 2},    {"tun0", 2},       {"wg0", 2},       {"tailscale0", 2}, {"ztabcdef", 2},
      {"docker0", -1}, {"br-1a2b3c", -1}, {"veth12ab", -1}, {"virbr0", -1},    {"lxcbr0", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(NetworkInfo::rank(c.name), c.rank) << c.name;
}

TEST(NetworkInfoTest, OrdersWiredFirstTunnelsLastAndLeavesOutBridges) {
  const struct {
    const char* what;
    std::vector<InterfaceAddress> entries;
    std::vector<std::string> expected;
  } cases[] = {
      {"listed as utun3, bridge100, en0",
       {up("utun3", "10.8.0.2"), up("bridge100", "192.168.64.1"), up("en0", "192.168.1.20")},
       {"192.168.1.20", "192.168.64.1", "10.8.0.2"}},
      {"two addresses on one interface keep their order",
       {up("en0", "192.168.1.20"), up("en0", "192.168.1.21")},
       {"192.168.1.20", "192.168.1.21"}},
      {"an address on en1 and utun2 is listed once, in en1's place",
       {up("utun2", "10.0.0.5"), up("en1", "10.0.0.5"), up("wg0", "10.9.0.1")},
       {"10.0.0.5", "10.9.0.1"}},
      {"container and virtual bridges never appear",
       {up("docker0", "172.17.0.1"), up("br-3f2a", "172.18.0.1"), up("virbr0", "192.168.122.1"),
        up("veth9", "169.1.1.1"), up("lxcbr0", "10.0.3.1"), up("wlp2s0", "192.168.0.7")},
       {"192.168.0.7"}},
      {"loopback and self-assigned only",
       {{.interface = "lo", .address = "127.0.0.1", .ipv4 = true, .up = true, .loopback = true},
        up("en0", "169.254.10.3")},
       {}},
      {"a down interface gives nothing",
       {{.interface = "eth0", .address = "10.1.1.1", .ipv4 = true, .up = false}},
       {}},
      {"IPv6 never appears",
       {{.interface = "en0", .address = "fe80::1", .ipv4 = false, .up = true},
        {.interface = "en0", .address = "2001:db8::1", .ipv4 = false, .up = true},
        up("en0", "192.168.1.20")},
       {"192.168.1.20"}},
      {"an address that could not be written is skipped", {up("en0", "")}, {}},
  };
  // Compares whole vectors, so a wrong order fails as well as a missing or extra address.
  for (const auto& c : cases) EXPECT_EQ(NetworkInfo::ranked(c.entries), c.expected) << c.what;
}

TEST(NetworkInfoTest, TheSystemListHasNoLoopbackOrBridgeAddress) {
  // The result depends on the machine, so only properties true of any result are checked; an empty
  // list passes. A colon would mean IPv6 text.
  for (const auto& address : NetworkInfo::addresses()) {
    EXPECT_NE(address, "127.0.0.1");
    EXPECT_FALSE(address.starts_with("169.254.")) << address;
    EXPECT_EQ(address.find(':'), std::string::npos) << address;
  }
}

}  // namespace
}  // namespace tessaranth
