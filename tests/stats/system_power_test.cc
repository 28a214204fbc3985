// The "power" section over fixture power-supply and thermal trees.
#include "stats/system_power.h"

#include <gtest/gtest.h>

#include "platform/battery.h"
#include "support/manual_clock.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

using test::TempFolder;

// The tests write power-supply and thermal trees and check the JSON object that SystemPower makes
// of them. read() joins the thermal state, the charge, "onAC" and the battery details with the
// figures of the SensorReading passed in. The two static parts, thermalState() and
// batteryDetails(), are also called directly, without the clock. Details are kept between reads of
// one object, so tests of changing values must mind which object they read and how far the manual
// clock has moved.
class SystemPowerTest : public ::testing::Test {
 protected:
  TempFolder sys{"power"};
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();

  // Every call makes a new SystemPower with nothing kept from earlier reads. A test about kept
  // details has to hold on to one object.
  SystemPower power() { return SystemPower({sys / "thermal", sys / "power_supply"}, clock); }
  // Writes only the files named, leaving the supply's other files as they were, so a later call
  // can change a single value.
  void supply(const std::string& name, const std::map<std::string, std::string>& files) {
    for (const auto& [file, text] : files)
      sys.write("power_supply/" + name + "/" + file, text + "\n");
  }
  void zone(int n, const std::string& temp,
            const std::vector<std::pair<std::string, std::string>>& trips) {
    const auto dir = "thermal/thermal_zone" + std::to_string(n) + "/";
    sys.write(dir + "type", "acpitz\n");
    sys.write(dir + "temp", temp + "\n");
    for (std::size_t i = 0; i < trips.size(); ++i) {
      sys.write(dir + "trip_point_" + std::to_string(i) + "_type", trips[i].first + "\n");
      sys.write(dir + "trip_point_" + std::to_string(i) + "_temp", trips[i].second + "\n");
    }
  }
};

TEST_F(SystemPowerTest, ADesktopWithoutSuppliesIsOnAC) {
  // The whole object is compared, so this also shows that no battery, temperature or fan keys
  // appear when there is nothing to report.
  EXPECT_EQ(power().read({}), (JsonValue{{"thermal", "nominal"}, {"onAC", true}}));
}

TEST_F(SystemPowerTest, TheWorstZoneSetsTheThermalState) {
  struct Case {
    std::string temp;
    std::string expected;
  };
  // Each temperature but the first and the last equals a trip point of zone 1, so reaching the
  // point is enough: passive gives fair, hot serious, critical critical. An unreadable temperature
  // leaves its zone out of the judgement.
  const Case cases[] = {{"40000", "nominal"},
                        {"80000", "fair"},
                        {"95000", "serious"},
                        {"105000", "critical"},
                        {"garbage", "nominal"}};
  for (const auto& c : cases) {
    TempFolder tree("zones");
    tree.write("thermal/thermal_zone0/type", "acpitz\n");
    // This zone stays below its own trip point of 60 degrees and is nominal in every case, so a
    // worse result comes from zone 1.
    tree.write("thermal/thermal_zone0/temp", "50000\n");
    tree.write("thermal/thermal_zone0/trip_point_0_type", "passive\n");
    tree.write("thermal/thermal_zone0/trip_point_0_temp", "60000\n");
    tree.write("thermal/thermal_zone1/type", "x86_pkg_temp\n");
    tree.write("thermal/thermal_zone1/temp", c.temp + "\n");
    // The trip points are numbered from the most severe down, so a reader that took the first or
    // last match without comparing severity would fail.
    tree.write("thermal/thermal_zone1/trip_point_0_type", "critical\n");
    tree.write("thermal/thermal_zone1/trip_point_0_temp", "105000\n");
    tree.write("thermal/thermal_zone1/trip_point_1_type", "hot\n");
    tree.write("thermal/thermal_zone1/trip_point_1_temp", "95000\n");
    tree.write("thermal/thermal_zone1/trip_point_2_type", "passive\n");
    tree.write("thermal/thermal_zone1/trip_point_2_temp", "80000\n");
    EXPECT_EQ(SystemPower::thermalState(tree / "thermal"), c.expected) << c.temp;
  }
}

struct BatteryCase {
  const char* what;
  // File name to text for BAT0. The type file is added by the loop, so cases leave it out.
  std::map<std::string, std::string> battery;
  // Written to the mains supply's online file and so what decides "onAC", separately from the
  // battery's status.
  bool adapterOnline;
  JsonValue expected;  // the keys of the charge and "onAC"
};

// "minutesLeft" comes from the driver's estimate in seconds, cut to whole minutes: 1830 s is 30,
// 5700 s is 95. Without an estimate it is worked out from the charge and the current, or the
// energy and the power. An estimate of 0, a current of 0, or a battery that is neither charging
// nor discharging gives no key at all.
TEST_F(SystemPowerTest, BatteryChargeAndMinutes) {
  // The percentage is cut, not rounded, and capped: 2999 of 5000 is 59.98 and shows 59, 5100 of
  // 5000 shows 100. A full charge of 0 cannot be divided by, so the charge keys are left out and
  // only "onAC" remains. With neither charge nor energy files, the capacity file is used as it is.
  const BatteryCase cases[] = {
      {"full",
       {{"charge_now", "5000"}, {"charge_full", "5000"}, {"status", "Full"}},
       true,
       {{"battery", 100}, {"charging", false}, {"charged", true}, {"onAC", true}}},
      {"over full",
       {{"charge_now", "5100"}, {"charge_full", "5000"}, {"status", "Full"}},
       true,
       {{"battery", 100}, {"charging", false}, {"charged", true}, {"onAC", true}}},
      {"truncated",
       {{"energy_now", "2999"}, {"energy_full", "5000"}, {"status", "Discharging"}},
       false,
       {{"battery", 59}, {"charging", false}, {"charged", false}, {"onAC", false}}},
      {"no max",
       {{"charge_now", "10"}, {"charge_full", "0"}, {"status", "Discharging"}},
       false,
       {{"onAC", false}}},
      {"capacity only",
       {{"capacity", "42"}, {"status", "Discharging"}},
       false,
       {{"battery", 42}, {"charging", false}, {"charged", false}, {"onAC", false}}},
      {"charging, estimate 0",
       {{"capacity", "50"}, {"status", "Charging"}, {"time_to_full_now", "0"}},
       true,
       {{"battery", 50}, {"charging", true}, {"charged", false}, {"onAC", true}}},
      {"charging, estimate",
       {{"capacity", "50"}, {"status", "Charging"}, {"time_to_full_now", "1830"}},
       true,
       {{"battery", 50},
        {"charging", true},
        {"charged", false},
        {"minutesLeft", 30},
        {"onAC", true}}},
      {"discharging, estimate",
       {{"capacity", "50"}, {"status", "Discharging"}, {"time_to_empty_now", "5700"}},
       false,
       {{"battery", 50},
        {"charging", false},
        {"charged", false},
        {"minutesLeft", 95},
        {"onAC", false}}},
      {"not charging on AC",
       {{"capacity", "80"}, {"status", "Not charging"}, {"time_to_empty_now", "5700"}},
       true,
       {{"battery", 80}, {"charging", false}, {"charged", false}, {"onAC", true}}},
      {"computed to empty",  // 2,000,000 µAh at 1,000,000 µA: two hours
       {{"charge_now", "2000000"},
        {"charge_full", "4000000"},
        {"current_now", "1000000"},
        {"status", "Discharging"}},
       false,
       {{"battery", 50},
        {"charging", false},
        {"charged", false},
        {"minutesLeft", 120},
        {"onAC", false}}},
      {"computed to full",  // 1,000,000 µWh missing at 4,000,000 µW: 15 minutes
       {{"energy_now", "3000000"},
        {"energy_full", "4000000"},
        {"power_now", "4000000"},
        {"status", "Charging"}},
       true,
       {{"battery", 75},
        {"charging", true},
        {"charged", false},
        {"minutesLeft", 15},
        {"onAC", true}}},
      {"no current",
       {{"charge_now", "2000000"},
        {"charge_full", "4000000"},
        {"current_now", "0"},
        {"status", "Discharging"}},
       false,
       {{"battery", 50}, {"charging", false}, {"charged", false}, {"onAC", false}}},
  };
  for (const auto& c : cases) {
    // A new tree for each case, since a charge or estimate file left by an earlier one would
    // change the result.
    TempFolder tree("bat");
    for (const auto& [file, text] : c.battery) tree.write("power_supply/BAT0/" + file, text + "\n");
    tree.write("power_supply/BAT0/type", "Battery\n");
    tree.write("power_supply/AC/type", "Mains\n");
    tree.write("power_supply/AC/online", c.adapterOnline ? "1\n" : "0\n");
    SystemPower power({tree / "thermal", tree / "power_supply"}, clock);
    auto object = power.read({});
    // The thermal state is not part of these cases, and the comparison below is over the whole
    // object.
    object.erase("thermal");
    EXPECT_EQ(object, c.expected) << c.what;
  }
}

TEST_F(SystemPowerTest, DetailsHealthAdapterAndPower) {
  // Capacities go from µAh to mAh, 4500 of 5000, which makes the health 90 percent. The draw of
  // 8,760,000 µW is 8.76 W, shown as 8.8.
  supply("BAT0", {{"type", "Battery"},
                  {"capacity", "90"},
                  {"status", "Discharging"},
                  {"cycle_count", "123"},
                  {"charge_full", "4500000"},
                  {"charge_full_design", "5000000"},
                  {"power_now", "8760000"}});
  // The adapter's watts are its highest voltage times its highest current, 20 V * 4.8 A = 96. The
  // empty model name must give no "name" key.
  supply("ucsi-source-psy-USBC000:001", {{"type", "USB"},
                                         {"online", "1"},
                                         {"voltage_max", "20000000"},
                                         {"current_max", "4800000"},
                                         {"model_name", ""}});
  auto details = SystemPower::batteryDetails(readPowerSupplies(sys / "power_supply"));
  EXPECT_EQ(details, (JsonValue{{"cycles", 123},
                                {"capacity", 4500},
                                {"designCapacity", 5000},
                                {"health", 90.0},
                                {"systemWatts", 8.8},
                                {"adapter", {{"watts", 96}}}}));

  // The adapter shows only on AC; a sensors' power figure wins over the battery's.
  auto onBattery = power();
  SensorReading reading;
  reading.systemWatts = 12.3;
  // The only external supply goes offline, which puts the machine on battery.
  sys.write("power_supply/ucsi-source-psy-USBC000:001/online", "0\n");
  auto object = onBattery.read(reading);
  EXPECT_FALSE(object.contains("adapter"));
  EXPECT_EQ(object["systemWatts"], 12.3);
  // The battery's own details do not depend on the adapter and stay.
  EXPECT_EQ(object["health"], 90.0);
}

TEST_F(SystemPowerTest, EnergyCapacitiesAndANamedAdapter) {
  // Energy is turned into charge by the design voltage: 51.3 Wh / 11.4 V = 4.5 Ah, and 57 Wh gives
  // 5 Ah. The health is the same ratio in either unit.
  supply("BAT1", {{"type", "Battery"},
                  {"capacity", "90"},
                  {"status", "Charging"},
                  {"energy_full", "51300000"},
                  {"energy_full_design", "57000000"},
                  {"voltage_min_design", "11400000"},
                  {"power_now", "8760000"}});
  // 20 V * 3.25 A = 65 W. The escape character in the model name is replaced by U+FFFD, so the
  // name cannot carry a terminal control sequence; the printable rest of it stays.
  supply("usb", {{"type", "USB_PD"},
                 {"online", "1"},
                 {"voltage_max", "20000000"},
                 {"current_max", "3250000"},
                 {"model_name", "Dock\x1b[31m"}});
  auto details = SystemPower::batteryDetails(readPowerSupplies(sys / "power_supply"));
  EXPECT_EQ(details["capacity"], 4500);
  EXPECT_EQ(details["designCapacity"], 5000);
  EXPECT_EQ(details["health"], 90.0);
  EXPECT_FALSE(details.contains("systemWatts"));  // charging: the battery is not what draws
  EXPECT_EQ(details["adapter"], (JsonValue{{"watts", 65}, {"name", "Dock\xEF\xBF\xBD[31m"}}));
}

TEST_F(SystemPowerTest, ImplausibleDrawAndZeroDesignGiveNothing) {
  // The draw would be a million watts and is dropped. With a design capacity of 0 there is no
  // ratio, and the present capacity is left out along with it, although its own value is
  // plausible.
  supply("BAT0", {{"type", "Battery"},
                  {"capacity", "90"},
                  {"status", "Discharging"},
                  {"charge_full", "4500000"},
                  {"charge_full_design", "0"},
                  {"power_now", "1000000000000"}});
  EXPECT_EQ(SystemPower::batteryDetails(readPowerSupplies(sys / "power_supply")),
            JsonValue::object());
}

TEST_F(SystemPowerTest, DetailsAreKeptForTenSeconds) {
  supply("BAT0",
         {{"type", "Battery"}, {"capacity", "90"}, {"status", "Full"}, {"cycle_count", "1"}});
  // One object for all the reads, as the kept details belong to it.
  auto reader = power();
  EXPECT_EQ(reader.read({})["cycles"], 1);
  supply("BAT0", {{"cycle_count", "2"}});
  clock->advance(std::chrono::seconds(9));
  // The new count is already on disk, but the details are nine seconds old and still stand.
  EXPECT_EQ(reader.read({})["cycles"], 1);
  clock->advance(std::chrono::seconds(1));
  // At exactly ten seconds they are read again. The age runs from the read that filled them; the
  // one at nine seconds did not renew it.
  EXPECT_EQ(reader.read({})["cycles"], 2);
}

TEST_F(SystemPowerTest, SensorFiguresAreCopied) {
  SensorReading reading;
  reading.temps = {{"cpu", 47.3}};
  // The values are speed, minimum and maximum in that order. The minimum of 0 is written out in
  // the JSON, not left out as missing.
  reading.fans = {{1700, 0, 5000}};
  auto object = power().read(reading);
  EXPECT_EQ(object["temps"], (JsonValue{{"cpu", 47.3}}));
  EXPECT_EQ(object["fans"], JsonValue::parse(R"([{"rpm":1700,"min":0,"max":5000}])"));
}

TEST(SystemPowerRealTest, HoldsTheThermalStateAndOnAC) {
  // No fixture roots are given, so the values depend on the machine and only their types are
  // checked.
  SystemPower power;
  auto object = power.read({});
  EXPECT_TRUE(object["thermal"].is_string());
  EXPECT_TRUE(object["onAC"].is_boolean());
}

}  // namespace
}  // namespace tessaranth
