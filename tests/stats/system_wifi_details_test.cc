// The "wifi" object from a radio's figures, and the real radio of this machine.

#include "stats/system_wifi_details.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "stats/system_stats_wire.h"

namespace tessaranth::test {
namespace {

// As the peer reads it: the object's bytes on the wire, "" for no object.
TEST(SystemWifiDetailsTest, ObjectFromTheLinkFigures) {
  struct Case {
    // A link lists signal, noise, rate, an optional channel (number, band code, width code) and
    // the phy code. In the first row {100, 2, 3} therefore reads as channel 100, 5 GHz, 80 wide. A
    // rate must be above 0 to appear, and that is judged before rounding: 0.4 is written as 0,
    // while 0 and -3 are left out. An unknown band or width code drops its own key and leaves the
    // channel number in place.
    const char* name;
    WifiLink link;
    const char* wire;
  } cases[] = {
      {"heOn5GHz",
       {-52, -95, 1201.0, WifiLink::Channel{100, 2, 3}, 6},
       R"j({"band":"5 GHz","channel":100,"noise":-95,"phy":"Wi-Fi 6 (802.11ax)","rssi":-52,)j"
       R"j("txRate":1201,"width":80})j"},
      {"rateRoundedHalfAwayFromZero", {0, 0, 866.7, std::nullopt, 0}, R"j({"txRate":867})j"},
      {"exactHalf", {0, 0, 10.5, std::nullopt, 0}, R"j({"txRate":11})j"},
      {"rateBelowOneRoundsToZero", {0, 0, 0.4, std::nullopt, 0}, R"j({"txRate":0})j"},
      {"zeroesLeftOut",
       {0, 0, 0, WifiLink::Channel{6, 1, 1}, 2},
       R"j({"band":"2.4 GHz","channel":6,"phy":"802.11b","width":20})j"},
      {"unknownCodesLeftOut",
       {-60, 0, 0, WifiLink::Channel{33, 0, 0}, 8},
       R"j({"channel":33,"rssi":-60})j"},
      {"320MHzOn6GHz",
       {0, 0, 0, WifiLink::Channel{33, 3, 5}, 7},
       R"j({"band":"6 GHz","channel":33,"phy":"Wi-Fi 7 (802.11be)","width":320})j"},
      {"negativeRateLeftOut", {0, 0, -3, std::nullopt, 0}, ""},
      {"nothingKnown", {}, ""},
  };
  for (const auto& c : cases) {
    // No object at all, not an empty one, is the answer when no figure is usable, which the rows
    // with an empty wire text check.
    const auto object = SystemWifiDetails::object(c.link);
    EXPECT_EQ(object ? stringOf(SystemStatsWire::encode(*object, false)) : "", c.wire) << c.name;
  }
}

// Whatever this machine has: without a wireless interface every answer is nothing; with an
// associated one the object holds only the known keys, with values in range.
TEST(SystemWifiDetailsTest, RealRadiosOfThisMachine) {
  SystemWifiDetails details;
  // The loopback interface has no radio, so this holds on machines with and without Wi-Fi.
  EXPECT_FALSE(details.details("lo"));
  const std::set<std::string> keys = {"rssi", "noise", "txRate", "channel", "band", "width", "phy"};
  // Bounds are inclusive. Signal and noise stop at -1 because a 0 is left out of the object, while
  // a rate may be 0 after rounding down.
  const std::map<std::string, std::pair<std::int64_t, std::int64_t>> ranges = {
      {"rssi", {-128, -1}}, {"noise", {-128, -1}}, {"txRate", {0, 100000}}, {"channel", {1, 233}}};
  const std::set<std::string> bands = {"2.4 GHz", "5 GHz", "6 GHz"};
  const std::set<std::int64_t> widths = {20, 40, 80, 160, 320};
  const std::set<std::string> phys = {"802.11a",
                                      "802.11b",
                                      "802.11g",
                                      "Wi-Fi 4 (802.11n)",
                                      "Wi-Fi 5 (802.11ac)",
                                      "Wi-Fi 6 (802.11ax)",
                                      "Wi-Fi 7 (802.11be)"};
  std::error_code error;
  // With the error code, a directory that can't be opened gives an empty range instead of an
  // exception, and the loop is skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
    const std::string name = entry.path().filename();
    // Either sysfs entry is enough to count the interface as wireless.
    const bool wireless = std::filesystem::exists(entry.path() / "wireless") ||
                          std::filesystem::exists(entry.path() / "phy80211");
    const auto object = details.details(name);
    if (!wireless) {
      EXPECT_FALSE(object) << name;
      continue;
    }
    if (!object) continue;  // not associated
    ASSERT_TRUE(object->is_object()) << name;
    EXPECT_FALSE(object->empty()) << name;
    // Band, phy and width are checked against their sets and skip the rest. The remaining known
    // keys are the four in ranges, so the lookup by key below finds its bounds.
    for (const auto& [key, value] : object->items()) {
      EXPECT_TRUE(keys.count(key)) << name << " " << key;
      if (key == "band") {
        EXPECT_TRUE(bands.count(value.get<std::string>())) << value;
        continue;
      }
      if (key == "phy") {
        EXPECT_TRUE(phys.count(value.get<std::string>())) << value;
        continue;
      }
      if (key == "width") {
        EXPECT_TRUE(widths.count(value.get<std::int64_t>())) << value;
        continue;
      }
      // Stops the test before the value is read as an integer; the rate passes because it is
      // rounded to a whole number.
      ASSERT_TRUE(value.is_number_integer()) << key;
      const auto number = value.get<std::int64_t>();
      const auto [low, high] = ranges.at(key);
      EXPECT_TRUE(number >= low && number <= high) << name << " " << key << " " << number;
    }
  }
}

}  // namespace
}  // namespace tessaranth::test
