#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "platform/sys_figures.h"
#include "stats/sampler_sections.h"
#include "stats/wifi_details.h"

namespace tessaranth {

// The "net" section of this computer: the primary interface (the default route with the lowest
// metric of <proc>/net/route, else of <proc>/net/ipv6_route), its kind and name from the
// interface list of <sys>/class/net (kept 60 s), its last IPv4 address, its receive and transmit
// rates from the kernel's 64-bit counters, and for Wi-Fi the radio's details (kept 4 s per
// interface). Keeps the previous counters; the sampler's thread only.
class NetReader final : public NetSection {
 public:
  struct Dependencies {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
    std::shared_ptr<Clock> clock = Clock::system();
    // The last IPv4 address of an interface in numeric form; none: getifaddrs.
    std::function<std::optional<std::string>(const std::string&)> address;
    // None: the radio's figures from nl80211.
    std::shared_ptr<WifiDetails> wifi;
  };
  static constexpr Duration kInterfacesKept = std::chrono::seconds(60);
  static constexpr Duration kWifiKept = std::chrono::seconds(4);

  NetReader();
  explicit NetReader(Dependencies dependencies);

  std::optional<JsonValue> read(double elapsed) override;

  // The last IPv4 address of `interface` from getifaddrs.
  static std::optional<std::string> ipv4Address(const std::string& interface);

 private:
  struct Last {
    std::string interface;
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
  };
  struct KeptWifi {
    MonoTime at;
    std::optional<JsonValue> details;
  };

  std::optional<std::string> primaryInterface() const;

  Dependencies deps_;
  std::optional<MonoTime> interfacesAt_;
  std::map<std::string, InterfaceKind> kinds_;
  std::optional<Last> last_;
  std::map<std::string, KeptWifi> wifi_;
};

}  // namespace tessaranth
