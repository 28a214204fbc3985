#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/nl80211_radio.h"
#include "platform/wifi_link.h"
#include "stats/wifi_details.h"

namespace tessaranth {

// The "wifi" object of this computer's Wi-Fi interfaces, from the radio's nl80211 figures. The
// sampler's thread only.
class SystemWifiDetails final : public WifiDetails {
 public:
  SystemWifiDetails();
  explicit SystemWifiDetails(std::unique_ptr<Nl80211Radio> radio);

  std::optional<JsonValue> details(const std::string& interface) override;

  // The object for one link: "rssi" and "noise" unless 0, "txRate" rounded (halves away from
  // zero) when the rate is above 0, "channel" with "band" and "width" when the tables know
  // their codes, "phy" likewise; nothing when none of them is known.
  static std::optional<JsonValue> object(const WifiLink& link);

 private:
  std::unique_ptr<Nl80211Radio> radio_;
};

}  // namespace tessaranth
