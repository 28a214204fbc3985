#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/netlink_answer.h"
#include "platform/netlink_transport.h"
#include "platform/wifi_link.h"

namespace tessaranth {

// The link figures of a Wi-Fi interface from the kernel's nl80211 family, over our own
// generic-netlink socket. Per read: the interface (its channel and width), its associated
// station (signal, transmit rate and what sent at it) and the survey entry of the channel in
// use (noise), one request at a time, each bounded by kReplyTimeout so that a sample never
// hangs on the kernel. The family is looked up once; a machine without it (no wireless driver)
// is asked again only after kFamilyRetry. Belongs to one sampler; its thread only.
class Nl80211Radio {
 public:
  struct Dependencies {
    // Opens the socket, on first use and again after one failed; none: GenericNetlinkSocket.
    std::function<std::unique_ptr<NetlinkTransport>()> open;
    // The interface's index, 0 for none; none: if_nametoindex.
    std::function<unsigned(const std::string&)> interfaceIndex;
    std::shared_ptr<Clock> clock;
  };
  static constexpr Duration kReplyTimeout = std::chrono::milliseconds(250);
  static constexpr Duration kFamilyRetry = std::chrono::seconds(4);

  Nl80211Radio();
  explicit Nl80211Radio(Dependencies dependencies);

  // The figures of `interface`'s association; nothing when it is not a Wi-Fi interface in
  // station mode, not associated (a radio that is off included), or the kernel did not answer.
  std::optional<WifiLink> read(const std::string& interface);

 private:
  // The data messages of the answer to one request; nothing when it was refused, malformed or
  // not complete within kReplyTimeout.
  std::optional<std::vector<NetlinkAnswer::Reply>> ask(
      const std::function<std::vector<std::uint8_t>(std::uint32_t)>& request);
  bool lookUpFamily();

  Dependencies deps_;
  std::unique_ptr<NetlinkTransport> transport_;
  std::uint32_t sequence_ = 0;
  std::optional<std::uint16_t> family_;
  std::optional<MonoTime> familyMissingAt_;
};

}  // namespace tessaranth
