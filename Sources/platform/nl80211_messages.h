#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaranth {

// The generic-netlink messages of the Wi-Fi reader: the family lookup and the three nl80211
// questions it asks (the interface, its stations, its channel survey), the parsers of their
// replies, and the translation of nl80211's values into the Wi-Fi codes of WifiLink. A parser
// takes the body of one reply message (generic-netlink header and attributes), which comes from
// the kernel and is read as outside input: a reply of another command gives nothing, a
// malformed attribute ends the reading with what came before it. Pure; any thread.
class Nl80211Messages {
 public:
  // The family's name in the generic-netlink controller.
  static constexpr const char* kFamily = "nl80211";

  static std::vector<std::uint8_t> familyRequest(std::uint32_t sequence);
  static std::vector<std::uint8_t> interfaceRequest(std::uint16_t family, std::uint32_t sequence,
                                                    std::uint32_t index);
  // Dumps: every station of the interface, every channel of its survey.
  static std::vector<std::uint8_t> stationRequest(std::uint16_t family, std::uint32_t sequence,
                                                  std::uint32_t index);
  static std::vector<std::uint8_t> surveyRequest(std::uint16_t family, std::uint32_t sequence,
                                                 std::uint32_t index);

  // The controller's answer to the lookup: the family's message type.
  static std::optional<std::uint16_t> familyId(std::span<const std::uint8_t> body);

  struct Interface {
    std::optional<std::uint32_t> type;       // NL80211_IFTYPE_*
    std::optional<std::uint32_t> frequency;  // MHz, of the channel in use
    std::optional<std::uint32_t> width;      // NL80211_CHAN_WIDTH_*
  };
  // The channel of a multi-link connection comes from its first link that names one.
  static std::optional<Interface> interface(std::span<const std::uint8_t> body);

  enum class Generation { legacy, ht, vht, he, eht };
  struct Station {
    // False when the flags say it is not associated or is a direct-link peer, not the access
    // point.
    bool associated = true;
    std::optional<int> signal;  // dBm
    // The transmit rate in 100 kbit/s and what sent at it; nothing without rate information.
    std::optional<std::uint32_t> bitrate;
    std::optional<Generation> generation;
  };
  static std::optional<Station> station(std::span<const std::uint8_t> body);

  struct SurveyEntry {
    std::optional<std::uint32_t> frequency;
    bool inUse = false;
    std::optional<int> noise;  // dBm
  };
  static std::optional<SurveyEntry> survey(std::span<const std::uint8_t> body);

  // The Wi-Fi codes. channel() and band() follow 802.11's frequency plan (2.4, 5 with 4.9 and
  // 6 GHz); nothing, or 0, outside it.
  static std::optional<int> channel(std::uint32_t frequency);
  static int band(std::uint32_t frequency);
  static int widthCode(std::uint32_t width);
  // From the newest amendment the rate information names; else from the band and rate.
  static int phyMode(const Station& station, int band);
};

}  // namespace tessaranth
