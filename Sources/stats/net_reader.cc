/*
 * Describes the interface that carries the default route. Each read() finds that interface afresh,
 * takes its kind from a kept list and its rates from the difference between the kernel's counters
 * and those in last_. The caller passes the seconds since the previous read, and the rates are
 * only as good as that figure. The counters belong to one interface, so the first read after a
 * change of interface gives no rates.
 */
#include "stats/net_reader.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <utility>

#include "platform/proc_figures.h"
#include "stats/system_stats_wire.h"
#include "stats/system_wifi_details.h"
#include "wire/printable.h"

namespace tessaranth {

NetReader::NetReader() : NetReader(Dependencies{}) {}

NetReader::NetReader(Dependencies dependencies) : deps_(std::move(dependencies)) {
  // Dependencies left empty get the real ones here, so a test can replace just those it cares
  // about.
  if (!deps_.clock) deps_.clock = Clock::system();
  if (!deps_.address) deps_.address = &NetReader::ipv4Address;
  if (!deps_.wifi) deps_.wifi = std::make_shared<SystemWifiDetails>();
}

std::optional<std::string> NetReader::primaryInterface() const {
  if (const auto route = procText(deps_.proc, "net/route")) {
    if (auto name = defaultRouteIn(*route)) return name;
  }
  if (const auto route = procText(deps_.proc, "net/ipv6_route")) return defaultRoute6In(*route);
  return std::nullopt;
}

std::optional<JsonValue> NetReader::read(double elapsed) {
  const MonoTime now = deps_.clock->now();
  const auto interface = primaryInterface();
  if (!interface) {
    // Forgetting the counters means that the first read after the route returns gives no rate,
    // instead of one spanning the gap.
    last_.reset();
    return std::nullopt;
  }
  if (!interfacesAt_ || now - *interfacesAt_ > kInterfacesKept) {
    kinds_ = interfaceKinds(deps_.sys);
    interfacesAt_ = now;
  }
  // An interface that appeared after the list was last read shows as "other" under its own name
  // until the list is renewed.
  InterfaceKind kind{"other", *interface};
  if (const auto it = kinds_.find(*interface); it != kinds_.end()) kind = it->second;
  JsonValue object = {
      {"interface", printable(*interface)}, {"kind", kind.kind}, {"name", printable(kind.name)}};
  if (const auto ip = deps_.address(*interface)) object["ip"] = *ip;

  if (const auto counters = linkCounters(deps_.sys, *interface)) {
    if (last_ && last_->interface == *interface && elapsed > 0) {
      object["rx"] = SystemStatsWire::counterRate(last_->rx, counters->rx, elapsed);
      object["tx"] = SystemStatsWire::counterRate(last_->tx, counters->tx, elapsed);
    }
    last_ = Last{*interface, counters->rx, counters->tx};
  }

  if (kind.kind == "wifi") {
    auto it = wifi_.find(*interface);
    if (it == wifi_.end() || now - it->second.at >= kWifiKept) {
      // An empty answer is kept too, so a radio without details is not asked again on every read.
      it = wifi_.insert_or_assign(*interface, KeptWifi{now, deps_.wifi->details(*interface)}).first;
    }
    if (it->second.details && it->second.details->is_object()) object["wifi"] = *it->second.details;
  }
  return object;
}

std::optional<std::string> NetReader::ipv4Address(const std::string& interface) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  // Frees the list on every way out of the function.
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, freeifaddrs);
  std::optional<std::string> found;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An entry can come without an address, so the pointer is tested before its family is read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name ||
        interface != entry->ifa_name) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // Each match overwrites the one before, which is what makes the last address win.
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
  }
  return found;
}

}  // namespace tessaranth
