/*
 * Builds nl80211 requests and decodes the bodies of their replies, working on bytes alone without
 * a socket. The family's id is assigned at run time, so familyRequest() and familyId() come first
 * and the id is then passed to the other request builders. The decoders check the generic netlink
 * command before walking the attributes, and return nothing for a reply to another command. The
 * remaining functions turn raw frequencies, channel widths and rates into channel numbers and
 * small codes, with 0 for a code that is not known.
 */
#include "platform/nl80211_messages.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include "platform/netlink_attributes.h"
#include "platform/netlink_messages.h"
#include "platform/netlink_request.h"

namespace tessaranth {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Shared form of the three interface questions: the generic netlink header, then the interface
// index as the sole attribute. Callers add NLM_F_DUMP through `flags` when they expect a list.
std::vector<std::uint8_t> question(std::uint16_t family, std::uint16_t flags,
                                   std::uint32_t sequence, std::uint8_t command,
                                   std::uint32_t index) {
  const genlmsghdr header{command, 0, 0};
  return NetlinkRequest(family, NLM_F_REQUEST | flags, sequence)
      .fixed(&header, sizeof header)
      .u32(NL80211_ATTR_IFINDEX, index)
      .bytes();
}

// The attributes of a reply to `command`; nothing for any other message.
std::optional<Bytes> attributesOf(Bytes body, std::uint8_t command) {
  // The command tells replies apart because every message of a family carries the same netlink
  // type.
  const auto header = NetlinkMessages::fixed<genlmsghdr>(body);
  if (!header || header->cmd != command) return std::nullopt;
  return NetlinkMessages::attributesAfter(body, GENL_HDRLEN);
}

// Signal and noise travel as a signed byte inside a u8 attribute: a raw 196 becomes 196 - 256 =
// -60 dBm.
std::optional<int> dbm(Bytes value) {
  const auto raw = NetlinkAttributes::u8(value);
  if (!raw) return std::nullopt;
  return static_cast<std::int8_t>(*raw);
}

// The frequency and width of one channel description (an interface's, or one link's).
void readChannel(Bytes attributes, Nl80211Messages::Interface& out) {
  // Other attributes are skipped, so this works on an interface's full attribute list as well as
  // on a single link's. A payload too short for 32 bits leaves the field empty.
  NetlinkAttributes walk(attributes);
  while (const auto attribute = walk.next()) {
    if (attribute->type == NL80211_ATTR_WIPHY_FREQ) {
      out.frequency = NetlinkAttributes::u32(attribute->value);
    } else if (attribute->type == NL80211_ATTR_CHANNEL_WIDTH) {
      out.width = NetlinkAttributes::u32(attribute->value);
    }
  }
}

void readRate(Bytes attributes, Nl80211Messages::Station& out) {
  using Generation = Nl80211Messages::Generation;
  // Both figures are held until the walk ends, so the choice between them does not depend on the
  // order of the attributes. They count units of 100 kbit/s.
  std::optional<std::uint32_t> rate16;
  std::optional<std::uint32_t> rate32;
  auto generation = Generation::legacy;
  // Only ever raises the generation, so the newest MCS attribute wins whatever the order. This
  // relies on the enumerators being declared from oldest to newest.
  auto atLeast = [&](Generation g) {
    if (g > generation) generation = g;
  };
  NetlinkAttributes walk(attributes);
  while (const auto attribute = walk.next()) {
    switch (attribute->type) {
      case NL80211_RATE_INFO_BITRATE:
        rate16 = NetlinkAttributes::u16(attribute->value);
        break;
      case NL80211_RATE_INFO_BITRATE32:
        rate32 = NetlinkAttributes::u32(attribute->value);
        break;
      case NL80211_RATE_INFO_MCS:
        atLeast(Generation::ht);
        break;
      case NL80211_RATE_INFO_VHT_MCS:
        atLeast(Generation::vht);
        break;
      case NL80211_RATE_INFO_HE_MCS:
        atLeast(Generation::he);
        break;
      case NL80211_RATE_INFO_EHT_MCS:
        atLeast(Generation::eht);
        break;
      default:
        break;
    }
  }
  // The 32-bit figure is the one that holds rates above 6.5 Gbit/s; the kernel sends both when
  // the rate fits.
  out.bitrate = rate32 ? rate32 : rate16;
  // A rate without any MCS attribute is stored as legacy rather than left empty, which lets
  // phyMode() go on to judge it by band and bitrate.
  out.generation = generation;
}

// Number and band are found together because numbers repeat across bands: channel 1 exists at both
// 2412 and 5955 MHz.
struct ChannelPlace {
  int number;
  int band;
};

// A channel's centre frequency: its number and band code. Frequencies between the channels'
// 5 MHz steps name none.
std::optional<ChannelPlace> channelOf(std::uint32_t frequency) {
  const auto f = static_cast<int>(frequency);
  auto onGrid = [f](int base, int band) -> std::optional<ChannelPlace> {
    // The offset must be a positive multiple of 5, so numbers start at 1. For 2437 and base 2407
    // the offset is 30, giving channel 6; 2440 leaves a remainder of 3 and names no channel.
    if ((f - base) % 5 != 0 || f - base < 5) return std::nullopt;
    return ChannelPlace{(f - base) / 5, band};
  };
  // Channel 14 lies 77 MHz above the 2407 base, off the 5 MHz grid, so it needs its own case.
  if (frequency == 2484) return ChannelPlace{14, 1};
  if (frequency > 2407 && frequency < 2484) return onGrid(2407, 1);
  // This range counts from 4000 although it shares band code 2 with the 5000 base below: 4920
  // gives channel 184, and 5180 gives channel 36.
  if (frequency >= 4910 && frequency <= 4980) return onGrid(4000, 2);
  if (frequency > 5000 && frequency < 5925) return onGrid(5000, 2);
  // This channel sits below the 5950 base used for the rest of band 3, where 6115 gives channel
  // 33, so the grid formula cannot produce it.
  if (frequency == 5935) return ChannelPlace{2, 3};
  if (frequency > 5950 && frequency <= 7125) return onGrid(5950, 3);
  return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> Nl80211Messages::familyRequest(std::uint32_t sequence) {
  // Sent to the generic netlink controller, whose id is fixed, since the family's own id is what
  // is being asked for.
  const genlmsghdr header{CTRL_CMD_GETFAMILY, 1, 0};
  return NetlinkRequest(GENL_ID_CTRL, NLM_F_REQUEST, sequence)
      .fixed(&header, sizeof header)
      .text(CTRL_ATTR_FAMILY_NAME, kFamily)
      .bytes();
}

std::vector<std::uint8_t> Nl80211Messages::interfaceRequest(std::uint16_t family,
                                                            std::uint32_t sequence,
                                                            std::uint32_t index) {
  // No dump flag: one interface is asked for, so the reply is a single message.
  return question(family, 0, sequence, NL80211_CMD_GET_INTERFACE, index);
}

std::vector<std::uint8_t> Nl80211Messages::stationRequest(std::uint16_t family,
                                                          std::uint32_t sequence,
                                                          std::uint32_t index) {
  // A dump yields one message per station, each to be decoded by station(), and ends with
  // NLMSG_DONE.
  return question(family, NLM_F_DUMP, sequence, NL80211_CMD_GET_STATION, index);
}

std::vector<std::uint8_t> Nl80211Messages::surveyRequest(std::uint16_t family,
                                                         std::uint32_t sequence,
                                                         std::uint32_t index) {
  return question(family, NLM_F_DUMP, sequence, NL80211_CMD_GET_SURVEY, index);
}

// The id is required, while the name is checked only if present. A reply naming another family is
// rejected even when its id is valid.
std::optional<std::uint16_t> Nl80211Messages::familyId(Bytes body) {
  const auto attributes = attributesOf(body, CTRL_CMD_NEWFAMILY);
  if (!attributes) return std::nullopt;
  std::optional<std::uint16_t> id;
  std::optional<std::string> name;
  NetlinkAttributes walk(*attributes);
  while (const auto attribute = walk.next()) {
    if (attribute->type == CTRL_ATTR_FAMILY_ID) id = NetlinkAttributes::u16(attribute->value);
    if (attribute->type == CTRL_ATTR_FAMILY_NAME) name = NetlinkAttributes::text(attribute->value);
  }
  // Message types below NLMSG_MIN_TYPE are netlink's own; no family has one.
  if (!id || *id < NLMSG_MIN_TYPE || (name && *name != kFamily)) return std::nullopt;
  return id;
}

// An interface without a channel still yields a result, with frequency and width empty, so callers
// must test those fields separately.
std::optional<Nl80211Messages::Interface> Nl80211Messages::interface(Bytes body) {
  const auto attributes = attributesOf(body, NL80211_CMD_NEW_INTERFACE);
  if (!attributes) return std::nullopt;
  Interface out;
  std::optional<Bytes> links;
  NetlinkAttributes walk(*attributes);
  while (const auto attribute = walk.next()) {
    if (attribute->type == NL80211_ATTR_IFTYPE) out.type = NetlinkAttributes::u32(attribute->value);
    if (attribute->type == NL80211_ATTR_MLO_LINKS) links = attribute->value;
  }
  readChannel(*attributes, out);
  // With multi-link operation the channel may be given per link instead of at the top level. A
  // top-level frequency takes precedence; otherwise the first link that has a frequency is used.
  if (!out.frequency && links) {
    NetlinkAttributes linkWalk(*links);
    while (const auto link = linkWalk.next()) {
      // A fresh object per link keeps the width of a link without a frequency from being paired
      // with another link's frequency.
      Interface channel;
      readChannel(link->value, channel);
      if (!channel.frequency) continue;
      out.frequency = channel.frequency;
      out.width = channel.width;
      break;
    }
  }
  return out;
}

std::optional<Nl80211Messages::Station> Nl80211Messages::station(Bytes body) {
  const auto attributes = attributesOf(body, NL80211_CMD_NEW_STATION);
  if (!attributes) return std::nullopt;
  // The measurements sit in a nested attribute; a station reply without it is treated as no
  // station at all.
  const auto info = NetlinkAttributes::find(*attributes, NL80211_ATTR_STA_INFO);
  if (!info) return std::nullopt;
  Station out;
  NetlinkAttributes walk(*info);
  while (const auto attribute = walk.next()) {
    switch (attribute->type) {
      case NL80211_STA_INFO_SIGNAL:
        out.signal = dbm(attribute->value);
        break;
      case NL80211_STA_INFO_TX_BITRATE:
        readRate(attribute->value, out);
        break;
      case NL80211_STA_INFO_STA_FLAGS:
        if (const auto flags = NetlinkMessages::fixed<nl80211_sta_flag_update>(attribute->value)) {
          const std::uint32_t associated = 1u << NL80211_STA_FLAG_ASSOCIATED;
          const std::uint32_t peer = 1u << NL80211_STA_FLAG_TDLS_PEER;
          // `mask` says which flags the kernel reports and `set` gives their values. A clear
          // associated bit counts only when the mask covers it; an unreported flag leaves the
          // field as it was.
          if ((flags->mask & associated) && !(flags->set & associated)) out.associated = false;
          // A TDLS peer is a direct link to another client, not the access point, so it must not
          // pass for the association even if its associated flag is set.
          if (flags->mask & flags->set & peer) out.associated = false;
        }
        break;
      default:
        break;
    }
  }
  return out;
}

// Decodes one channel's entry of the survey dump. Noise may be missing from an entry, so the one
// marked in use can still have no noise figure.
std::optional<Nl80211Messages::SurveyEntry> Nl80211Messages::survey(Bytes body) {
  const auto attributes = attributesOf(body, NL80211_CMD_NEW_SURVEY_RESULTS);
  if (!attributes) return std::nullopt;
  const auto info = NetlinkAttributes::find(*attributes, NL80211_ATTR_SURVEY_INFO);
  if (!info) return std::nullopt;
  SurveyEntry out;
  NetlinkAttributes walk(*info);
  while (const auto attribute = walk.next()) {
    switch (attribute->type) {
      case NL80211_SURVEY_INFO_FREQUENCY:
        out.frequency = NetlinkAttributes::u32(attribute->value);
        break;
      case NL80211_SURVEY_INFO_NOISE:
        out.noise = dbm(attribute->value);
        break;
      case NL80211_SURVEY_INFO_IN_USE:
        // The attribute is a flag without payload: its presence alone means yes.
        out.inUse = true;
        break;
      default:
        break;
    }
  }
  return out;
}

std::optional<int> Nl80211Messages::channel(std::uint32_t frequency) {
  if (const auto place = channelOf(frequency)) return place->number;
  return std::nullopt;
}

int Nl80211Messages::band(std::uint32_t frequency) {
  if (const auto place = channelOf(frequency)) return place->band;
  return 0;
}

// Takes the kernel's enum value, not a width in MHz: passing 80 gives 0. Both 20 MHz variants
// share a code, as do 160 and 80+80, and widths not listed, such as 5 or 10 MHz, give 0.
int Nl80211Messages::widthCode(std::uint32_t width) {
  switch (width) {
    case NL80211_CHAN_WIDTH_20_NOHT:
    case NL80211_CHAN_WIDTH_20:
      return 1;
    case NL80211_CHAN_WIDTH_40:
      return 2;
    case NL80211_CHAN_WIDTH_80:
      return 3;
    case NL80211_CHAN_WIDTH_80P80:
    case NL80211_CHAN_WIDTH_160:
      return 4;
    case NL80211_CHAN_WIDTH_320:
      return 5;
    default:
      return 0;
  }
}

// `band` is a code as returned by band(). It matters only for legacy rates; from HT on, the
// generation alone decides.
int Nl80211Messages::phyMode(const Station& station, int band) {
  if (!station.generation) return 0;
  switch (*station.generation) {
    case Generation::eht:
      return 7;
    case Generation::he:
      return 6;
    case Generation::vht:
      return 5;
    case Generation::ht:
      return 4;
    case Generation::legacy:
      break;
  }
  // Must precede the bitrate tests: a 6 Mbit/s rate (60) in band 2 would otherwise match the 11
  // Mbit/s limit below.
  if (band == 2) return 1;
  // 802.11b tops out at 11 Mbit/s; OFDM rates above it are 802.11g.
  if (station.bitrate && *station.bitrate > 0 && *station.bitrate <= 110) return 2;
  // A rate of 540 (54 Mbit/s) ends here, while a missing or zero bitrate falls through to 0.
  if (station.bitrate && *station.bitrate > 110) return 3;
  return 0;
}

}  // namespace tessaranth
