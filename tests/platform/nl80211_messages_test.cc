/*
 * Checks how raw nl80211 numbers become small integer codes for channel, band, width and physical
 * mode. Each test walks a table of inputs and expected codes and attaches the input or case name
 * to a failure. The code 0 means that no value applies, so unknown input gives a definite result.
 */
#include "platform/nl80211_messages.h"

#include <gtest/gtest.h>
#include <linux/nl80211.h>

namespace tessaranth {
namespace {

TEST(Nl80211MessagesTest, FrequencyGivesChannelAndBand) {
  struct Case {
    // In MHz. On the regular 5 MHz grid 5180 gives (5180 - 5000) / 5 = 36, while 2484 and 5935 are
    // exceptions to their bands' formulas. Values off the grid, such as 2408, expect no channel
    // and band 0.
    std::uint32_t frequency;
    std::optional<int> channel;
    int band;
  } cases[] = {
      {2412, 1, 1},  {2437, 6, 1},   {2472, 13, 1},  {2484, 14, 1},  {4920, 184, 2},
      {5180, 36, 2}, {5500, 100, 2}, {5825, 165, 2}, {5885, 177, 2}, {5935, 2, 3},
      {5955, 1, 3},  {6115, 33, 3},  {7115, 233, 3}, {2400, {}, 0},  {2407, {}, 0},
      {5000, {}, 0}, {5925, {}, 0},  {5950, {}, 0},  {7200, {}, 0},  {58320, {}, 0},
      {0, {}, 0},    {2408, {}, 0},  {5001, {}, 0},  {5952, {}, 0},  {4912, {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Nl80211Messages::channel(c.frequency), c.channel) << c.frequency;
    EXPECT_EQ(Nl80211Messages::band(c.frequency), c.band) << c.frequency;
  }
}

TEST(Nl80211MessagesTest, WidthCodes) {
  struct Case {
    std::uint32_t width;
    int code;
  } cases[] = {
      {NL80211_CHAN_WIDTH_20_NOHT, 1},
      {NL80211_CHAN_WIDTH_20, 1},
      {NL80211_CHAN_WIDTH_40, 2},
      {NL80211_CHAN_WIDTH_80, 3},
      {NL80211_CHAN_WIDTH_80P80, 4},
      {NL80211_CHAN_WIDTH_160, 4},
      {NL80211_CHAN_WIDTH_320, 5},
      {NL80211_CHAN_WIDTH_5, 0},
      {NL80211_CHAN_WIDTH_10, 0},
      {NL80211_CHAN_WIDTH_1, 0},
      {999, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Nl80211Messages::widthCode(c.width), c.code) << c.width;
}

TEST(Nl80211MessagesTest, PhyModeFromTheNewestAmendmentElseBandAndRate) {
  using G = Nl80211Messages::Generation;
  struct Case {
    const char* name;
    std::optional<G> generation;
    // In units of 100 kbit/s, so 110 is 11 Mbit/s. On band 1 that legacy rate expects mode 2,
    // while 120 expects 3; an absent or zero rate expects 0.
    std::optional<std::uint32_t> bitrate;
    int band;
    int phy;
  } cases[] = {
      {"eht", G::eht, 57648, 3, 7},
      {"he", G::he, 12010, 2, 6},
      {"vht", G::vht, 8667, 2, 5},
      {"ht", G::ht, 3000, 1, 4},
      {"legacy5GHz", G::legacy, 540, 2, 1},
      {"legacy11Mbit", G::legacy, 110, 1, 2},
      {"legacy1Mbit", G::legacy, 10, 1, 2},
      {"legacy12Mbit", G::legacy, 120, 1, 3},
      {"legacyNoBand", G::legacy, 540, 0, 3},
      {"legacyNoRate", G::legacy, {}, 1, 0},
      {"legacyZeroRate", G::legacy, 0, 1, 0},
      {"noRateInformation", {}, {}, 2, 0},
  };
  for (const auto& c : cases) {
    Nl80211Messages::Station station;
    station.generation = c.generation;
    station.bitrate = c.bitrate;
    EXPECT_EQ(Nl80211Messages::phyMode(station, c.band), c.phy) << c.name;
  }
}

}  // namespace
}  // namespace tessaranth
