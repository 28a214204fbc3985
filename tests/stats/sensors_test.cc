// The sensors over fixture sysfs trees: chip groups, the half reads of large groups, limits,
// fans, the platform power counter and the thermal-zone stand-in.
#include "stats/sensors.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

using test::TempFolder;

// The fixture tests build a small sysfs-like tree in a temporary folder, construct Sensors over
// its four roots and compare read(), summary() and groups() with figures worked out by hand.
// Construction looks for the inputs and read() fetches their present values, so a test may rewrite
// a value between two reads of one object, but makes a new Sensors after adding a chip. The manual
// clock matters for the power figure, which is a difference over time. Static rules such as the
// rounding and the spreading are tested without a tree.
class SensorsTest : public ::testing::Test {
 protected:
  TempFolder sys{"sensors"};
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();

  // The initialisers are matched by position: hwmon, thermal, power_supply, powercap. A folder in
  // which a test writes nothing stands for a machine without that source.
  Sensors::Roots roots() const {
    return {sys / "hwmon", sys / "thermal", sys / "power_supply", sys / "powercap"};
  }
  void chip(const std::string& folder, const std::string& name) {
    sys.write("hwmon/" + folder + "/name", name + "\n");
  }
  // The number n is the one in the file name, not the input's index in its group. An empty label
  // writes no label file, which is how an unlabelled input is made.
  void temp(const std::string& folder, int n, const std::string& label, long milli) {
    const auto stem = "hwmon/" + folder + "/temp" + std::to_string(n);
    sys.write(stem + "_input", std::to_string(milli) + "\n");
    if (!label.empty()) sys.write(stem + "_label", label + "\n");
  }
};

TEST_F(SensorsTest, AnEmptyTreeFindsNothing) {
  Sensors sensors(roots(), clock);
  EXPECT_EQ(sensors.summary(), "none");
  EXPECT_EQ(sensors.read(), SensorReading{});
}

TEST_F(SensorsTest, CoreInputsMakeTheProcessorGroups) {
  chip("hwmon1", "coretemp");
  // The package input must stay out of both groups. Core 2 is 90 as well, so cpuMax alone could
  // not show a mistake; the average could, as it would be 63.45 with the package included.
  temp("hwmon1", 1, "Package id 0", 90000);
  temp("hwmon1", 2, "Core 0", 40000);
  temp("hwmon1", 3, "Core 1", 50000);
  temp("hwmon1", 4, "Core 2", 90000);
  temp("hwmon1", 5, "Core 3", 47250);
  Sensors sensors(roots(), clock);
  const auto reading = sensors.read();
  EXPECT_EQ(reading.temps.at("cpu"), 56.8);  // (40 + 50 + 90 + 47.25) / 4 = 56.8125
  EXPECT_EQ(reading.temps.at("cpuMax"), 90);
  // The summary names the first three inputs of a group, then an ellipsis, then the full count in
  // brackets.
  EXPECT_EQ(sensors.summary(),
            "cpu: coretemp/Core 0,coretemp/Core 1,coretemp/Core 2… (4); "
            "cpuMax: coretemp/Core 0,coretemp/Core 1,coretemp/Core 2… (4)");
}

TEST_F(SensorsTest, AmdDiesPreferChipletInputs) {
  struct Case {
    std::vector<std::string> labels;
    std::vector<std::string> expected;
  };
  // The cases give the order of preference: Tccd inputs if there are some, else Tdie, else Tctl.
  // The kinds are not mixed, as that would count the same heat more than once.
  const Case cases[] = {
      {{"Tctl", "Tdie", "Tccd1", "Tccd2"}, {"k10temp/Tccd1", "k10temp/Tccd2"}},
      {{"Tctl", "Tdie"}, {"k10temp/Tdie"}},
      {{"Tctl"}, {"k10temp/Tctl"}},
  };
  for (const auto& c : cases) {
    // A new tree for each case, because label files left from the four-label case would otherwise
    // still be found in the shorter ones.
    TempFolder tree("k10");
    tree.write("hwmon/hwmon0/name", "k10temp\n");
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      const auto stem = "hwmon/hwmon0/temp" + std::to_string(i + 1);
      tree.write(stem + "_input", "45000\n");
      tree.write(stem + "_label", c.labels[i] + "\n");
    }
    Sensors sensors({tree / "hwmon", tree / "thermal", tree / "ps", tree / "pc"}, clock);
    // An assertion rather than an expectation, since groups()[0] below must exist.
    ASSERT_FALSE(sensors.groups().empty());
    std::vector<std::string> names;
    for (const auto& key : sensors.groups()[0].keys) names.push_back(key.name);
    EXPECT_EQ(names, c.expected);
  }
}

TEST_F(SensorsTest, GraphicsDisksAndBatteryGroups) {
  chip("hwmon0", "amdgpu");
  temp("hwmon0", 1, "edge", 60000);
  temp("hwmon0", 2, "junction", 70000);
  chip("hwmon2", "nvme");
  temp("hwmon2", 1, "Composite", 38000);
  // No label here, so the key is named after the file: nvme/temp2.
  temp("hwmon2", 2, "", 44000);
  sys.write("power_supply/BAT0/type", "Battery\n");
  // Battery temperature is in tenths of a degree, so 312 is 31.2; the hwmon inputs are in
  // thousandths.
  sys.write("power_supply/BAT0/temp", "312\n");
  Sensors sensors(roots(), clock);
  // Graphics inputs are averaged, (60 + 70) / 2 = 65, while the disks give their hottest, 44
  // rather than the mean 41.
  const auto reading = sensors.read();
  EXPECT_EQ(reading.temps,
            (std::map<std::string, double>{{"gpu", 65}, {"ssd", 44}, {"battery", 31.2}}));
  EXPECT_EQ(sensors.groups()[1].keys[1].name, "nvme/temp2");
}

TEST_F(SensorsTest, LimitsDropImplausibleTemperatures) {
  struct Case {
    long milli;
    std::optional<double> kept;
  };
  // Both limits are exclusive: exactly 5 and exactly 130 degrees are dropped, 5.1 and 129.9 are
  // kept.
  const Case cases[] = {{5000, std::nullopt}, {130000, std::nullopt}, {5100, 5.1},
                        {129900, 129.9},      {-40000, std::nullopt}, {47250, 47.3}};
  for (const auto& c : cases) {
    chip("hwmon0", "nvme");
    temp("hwmon0", 1, "Composite", c.milli);
    Sensors sensors(roots(), clock);
    const auto reading = sensors.read();
    if (c.kept) {
      EXPECT_EQ(reading.temps.at("ssd"), *c.kept) << c.milli;
    } else {
      EXPECT_FALSE(reading.temps.count("ssd")) << c.milli;
    }
  }
}

// Twenty core inputs: the first read reads all, then the even and the odd halves alternate
// while the other half's remembered values stand.
TEST_F(SensorsTest, LargeGroupsAreReadHalfAtATime) {
  chip("hwmon0", "coretemp");
  // File numbers start at 2, so index i of the group is temp(i + 2), and temp2 is index 0.
  for (int i = 0; i < 20; ++i) temp("hwmon0", i + 2, "Core " + std::to_string(i), 40000);
  Sensors sensors(roots(), clock);
  EXPECT_EQ(sensors.read().temps.at("cpuMax"), 40);

  // Every input now reads 60: the next read takes the even indexes only.
  for (int i = 0; i < 20; ++i) temp("hwmon0", i + 2, "Core " + std::to_string(i), 60000);
  auto second = sensors.read();
  // Ten even inputs at 60 and ten remembered odd ones at 40 average 50.
  EXPECT_EQ(second.temps.at("cpu"), 50);
  EXPECT_EQ(second.temps.at("cpuMax"), 60);
  // Then the odd ones.
  EXPECT_EQ(sensors.read().temps.at("cpu"), 60);

  // A failed input is forgotten, and read again on the next read whatever its half.
  std::filesystem::remove(sys / "hwmon/hwmon0/temp2_input");  // index 0, even
  // A failed input leaves the average instead of counting as zero, which would give 57.
  EXPECT_EQ(sensors.read().temps.at("cpu"), 60);              // 19 values
  temp("hwmon0", 2, "Core 0", 100000);
  EXPECT_EQ(sensors.read().temps.at("cpuMax"), 100);  // odd phase, but index 0 has no value
}

TEST_F(SensorsTest, FansKeepTheirRange) {
  chip("hwmon3", "nct6775");
  sys.write("hwmon/hwmon3/fan1_input", "0\n");
  sys.write("hwmon/hwmon3/fan1_min", "300\n");
  sys.write("hwmon/hwmon3/fan1_max", "2000\n");
  // 20000 is out of range, so read() drops this fan; a stopped fan at 0 is kept. Limits without a
  // file read as 0.
  sys.write("hwmon/hwmon3/fan2_input", "20000\n");
  sys.write("hwmon/hwmon3/fan3_input", "1700\n");
  Sensors sensors(roots(), clock);
  EXPECT_EQ(sensors.read().fans, (std::vector<SensorReading::Fan>{{0, 300, 2000}, {1700, 0, 0}}));
  // The summary counts the fans found, including the one whose value read() drops.
  EXPECT_EQ(sensors.summary(), "fans: 3");
}

TEST_F(SensorsTest, PlatformPowerFromTheEnergyCounter) {
  // A complete, readable package counter that must be passed over: only psys covers the platform.
  sys.write("powercap/intel-rapl:0/name", "package-0\n");
  sys.write("powercap/intel-rapl:0/energy_uj", "5\n");
  sys.write("powercap/intel-rapl:0/max_energy_range_uj", "1000000000\n");
  sys.write("powercap/intel-rapl:1/name", "psys\n");
  sys.write("powercap/intel-rapl:1/max_energy_range_uj", "1000000000\n");
  sys.write("powercap/intel-rapl:1/energy_uj", "999000000\n");
  Sensors sensors(roots(), clock);
  EXPECT_EQ(sensors.summary(), "power: psys");
  EXPECT_FALSE(sensors.read().systemWatts);  // a difference needs two readings

  // Across the wrap: 1,000,000 µJ to the range and 11,340,000 after it, in one second.
  clock->advance(std::chrono::seconds(1));
  sys.write("powercap/intel-rapl:1/energy_uj", "11340000\n");
  // Together 12,340,000 µJ in one second, 12.34 W, rounded to one decimal.
  EXPECT_EQ(sensors.read().systemWatts, 12.3);

  // No energy used: no figure.
  clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(sensors.read().systemWatts);
}

TEST_F(SensorsTest, AnUnreadableCounterIsNoPowerSource) {
  sys.write("powercap/intel-rapl:1/name", "psys\n");
  sys.write("powercap/intel-rapl:1/max_energy_range_uj", "1000000000\n");
  Sensors sensors(roots(), clock);
  EXPECT_EQ(sensors.summary(), "none");
  EXPECT_FALSE(sensors.read().systemWatts);
}

TEST_F(SensorsTest, ThermalZonesStandInForTheProcessor) {
  sys.write("thermal/thermal_zone0/type", "acpitz\n");
  sys.write("thermal/thermal_zone0/temp", "30000\n");
  sys.write("thermal/thermal_zone1/type", "x86_pkg_temp\n");
  sys.write("thermal/thermal_zone1/temp", "52000\n");
  sys.write("thermal/thermal_zone2/type", "cpu-thermal\n");
  sys.write("thermal/thermal_zone2/temp", "48000\n");
  Sensors sensors(roots(), clock);
  // The acpitz zone is left out: the mean of 52 and 48 is 50, and would be 43.3 with its 30.
  EXPECT_EQ(sensors.read().temps, (std::map<std::string, double>{{"cpu", 50}, {"cpuMax", 52}}));
  EXPECT_EQ(sensors.summary(), "zones: cpu,cpuMax");

  // A chip that reports the processor wins: no zones.
  chip("hwmon0", "coretemp");
  // A coretemp input without a label still counts as the processor.
  temp("hwmon0", 1, "", 41000);
  Sensors withChip(roots(), clock);
  EXPECT_EQ(withChip.read().temps.at("cpu"), 41);
  EXPECT_EQ(withChip.summary().find("zones"), std::string::npos);
}

TEST(SensorsRulesTest, BlockKeysSpreadAndCombine) {
  // In the accepted names the third character is a digit or X. The refused ones break that, the
  // leading T or the length of four.
  for (const char* name : {"Tp0C", "Tm1E", "Tg1k", "TC0P", "TCXC", "TG0D"})
    EXPECT_TRUE(Sensors::isBlockKey(name)) << name;
  for (const char* name : {"TCHP", "TCMb", "TfCB", "Tp", "TVDc", "Xp0C", "Tp0CC"})
    EXPECT_FALSE(Sensors::isBlockKey(name)) << name;

  std::vector<int> forty(40);
  for (int i = 0; i < 40; ++i) forty[i] = i;
  // Picks are evenly spaced over the list, 40 / 4 = 10 apart, not the first four. A list within
  // the limit is returned whole, and a limit of 0 means no limit.
  EXPECT_EQ(Sensors::spread(forty, 4), (std::vector<int>{0, 10, 20, 30}));
  EXPECT_EQ(Sensors::spread(std::vector<int>{1, 2}, 12), (std::vector<int>{1, 2}));
  EXPECT_EQ(Sensors::spread(forty, 0), forty);

  EXPECT_EQ(Sensors::combine({40, 50, 90}, Sensors::Combine::hottest), 90);
  EXPECT_EQ(Sensors::combine({40, 50, 90}, Sensors::Combine::average), 60);
  // Nothing to combine gives no value, so an empty group never divides by zero.
  EXPECT_FALSE(Sensors::combine({}, Sensors::Combine::average));
  // 47.25 is exact in binary, so this pins the rule for halves: away from zero, on both sides. NaN
  // becomes 0.
  EXPECT_EQ(Sensors::oneDecimal(47.25), 47.3);
  EXPECT_EQ(Sensors::oneDecimal(-0.25), -0.3);
  EXPECT_EQ(Sensors::oneDecimal(NAN), 0);
}

TEST(SensorsRealTest, TheSummaryIsOneLine) {
  // No fixture roots are given, so the figures depend on the machine and only the form of the text
  // is checked.
  Sensors sensors;
  sensors.read();
  const auto summary = sensors.summary();
  EXPECT_FALSE(summary.empty());
  EXPECT_EQ(summary.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tessaranth
