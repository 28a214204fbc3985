/*
 * Turns the system's interface list into an ordered list of addresses worth offering to peers.
 * addresses() copies the IPv4 records into plain values and hands them to ranked(), which filters
 * them, sorts them by rank() and drops repeats. Only addresses() touches the system, and nothing
 * is kept between calls.
 */
#include "host/network_info.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tessaranth::NetworkInfo {
namespace {

bool startsWithAny(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

}  // namespace

int rank(std::string_view interface) {
  // The dash in "br-" matters: "br-1a2b" is left out, while "br0" falls through to 1.
  if (startsWithAny(interface, {"docker", "br-", "veth", "virbr", "lxcbr"})) return -1;
  if (startsWithAny(interface, {"en", "eth", "wl"})) return 0;
  if (startsWithAny(interface, {"tun", "utun", "wg", "tailscale", "zt"})) return 2;
  return 1;
}

std::vector<std::string> ranked(const std::vector<InterfaceAddress>& entries) {
  std::vector<std::pair<int, const InterfaceAddress*>> kept;
  for (const auto& entry : entries) {
    if (!entry.ipv4 || !entry.up || entry.loopback || entry.address.empty()) continue;
    if (entry.address.starts_with("169.254.")) continue;
    const int r = rank(entry.interface);
    if (r < 0) continue;
    kept.emplace_back(r, &entry);
  }
  // Stable, so equal ranks keep the system's order: eth0, tun0, wlan0 rank 0, 2, 0 and come out as
  // eth0, wlan0, tun0.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> result;
  for (const auto& [r, entry] : kept) {
    // Searched after sorting, so a repeated address keeps its best-ranked place.
    if (std::find(result.begin(), result.end(), entry->address) == result.end()) {
      result.push_back(entry->address);
    }
  }
  return result;
}

std::vector<std::string> addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0 || list == nullptr) return {};
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<InterfaceAddress> entries;
  for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress entry;
    entry.interface = item->ifa_name ? item->ifa_name : "";
    entry.ipv4 = true;
    entry.up = (item->ifa_flags & IFF_UP) != 0;
    entry.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
    std::array<char, NI_MAXHOST> host{};
    // NI_NUMERICHOST formats the address without a name lookup. On failure the address stays empty
    // and ranked() drops the entry.
    if (::getnameinfo(item->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                      NI_NUMERICHOST) == 0) {
      entry.address = host.data();
    }
    entries.push_back(std::move(entry));
  }
  return ranked(entries);
}

}  // namespace tessaranth::NetworkInfo
