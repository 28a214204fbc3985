#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaranth::NetworkInfo {

// The IPv4 addresses at which peers on the local network can reach this computer, for
// `refreshAddresses()` and the pairing link: up, not loopback, not self-assigned (169.254.x.x),
// wired and Wi-Fi interfaces first, tunnels after, container and virtual bridges left out (their
// addresses are unreachable from a phone and would only make it try in vain). Any thread; never
// fails: an interface list the system cannot give is an empty result.
std::vector<std::string> addresses();

// One entry of the system's interface list, as addresses() sees it.
struct InterfaceAddress {
  std::string interface;  // "enp3s0", "wlan0", "tun0", ...
  std::string address;    // numeric form; empty when it could not be written
  bool ipv4 = false;
  bool up = false;
  bool loopback = false;
};

// Where an interface's addresses go: 0 wired and Wi-Fi ("en", "eth", "wl"), 1 any other, 2
// tunnels ("tun", "utun", "wg", "tailscale", "zt"); -1 left out (container and virtual bridges:
// "docker", "br-", "veth", "virbr", "lxcbr"). Prefixes only, so "enx…" ranks with "en0".
int rank(std::string_view interface);

// The rule underneath: filters, ranks (stable) and drops repeated addresses, keeping the first.
std::vector<std::string> ranked(const std::vector<InterfaceAddress>& entries);

}  // namespace tessaranth::NetworkInfo
