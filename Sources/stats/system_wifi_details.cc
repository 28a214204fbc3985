/*
 * Turns the radio's reading of one interface into a JSON object holding just the figures that are
 * known. details() takes a new reading from radio_ on each call and passes it to object(), which
 * keeps no state.
 */
#include "stats/system_wifi_details.h"

#include <utility>

#include "stats/system_stats_wire.h"

namespace tessaranth {

SystemWifiDetails::SystemWifiDetails() : SystemWifiDetails(std::make_unique<Nl80211Radio>()) {}

SystemWifiDetails::SystemWifiDetails(std::unique_ptr<Nl80211Radio> radio)
    : radio_(std::move(radio)) {}

std::optional<JsonValue> SystemWifiDetails::details(const std::string& interface) {
  const auto link = radio_->read(interface);
  if (!link) return std::nullopt;
  return object(*link);
}

std::optional<JsonValue> SystemWifiDetails::object(const WifiLink& link) {
  JsonValue out = JsonValue::object();
  if (link.rssi != 0) out["rssi"] = link.rssi;
  if (link.noise != 0) out["noise"] = link.noise;
  if (link.transmitRate > 0) {
    // The cast makes the JSON value an integer: 866.7 goes out as 867.
    out["txRate"] = static_cast<std::int64_t>(SystemStatsWire::rounded(link.transmitRate, 0));
  }
  if (link.channel) {
    out["channel"] = link.channel->number;
    if (const auto band = SystemStatsWire::band(link.channel->band)) out["band"] = *band;
    if (const auto width = SystemStatsWire::width(link.channel->width)) out["width"] = *width;
  }
  if (const auto phy = SystemStatsWire::phy(link.phyMode)) out["phy"] = *phy;
  // An empty object becomes nothing, the same answer details() gives when there is no link.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tessaranth
