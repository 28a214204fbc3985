// The live sensor group on fixture sysfs trees: which checks a machine's sensors make, their
// labels and verdicts, the zone stand-in, the report lines and the read cost.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selftest/system_stats_self_test.h"
#include "support/manual_clock.h"
#include "support/recorded_checks.h"
#include "support/temp_folder.h"

namespace tessaranth::test {
namespace {

using namespace SystemStatsSelfTest;

// Builds small sysfs trees in a temporary folder, runs the live sensor checks on them and compares
// labels, verdicts, printed lines and skips. A test writes chips, fans or zones with the helpers
// and then calls run(), which points the checks at that tree and records what they report. Time is
// simulated: the tests leave the manual clock where it is, and each look at thread time adds step
// nanoseconds, so the costs in the expected texts are exact. Cases looped within one test share
// the tree and the collected lines.
class SensorChecksTest : public ::testing::Test {
 protected:
  TempFolder sys{"sensor-checks"};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::vector<std::string> printed;
  std::vector<std::string> skipped;
  // Thread time each call of the clock costs, in nanoseconds.
  std::uint64_t step = 100000;
  std::uint64_t threadNanos = 0;

  void write(const std::string& name, const std::string& contents) { sys.write(name, contents); }
  // Values are in thousandths of a degree, as in sysfs: 45000 and 50000 read as 45.0 and 50.0 °C,
  // with a mean of 47.5.
  void coretemp(long core0, long core1) {
    write("hwmon/hwmon1/name", "coretemp\n");
    write("hwmon/hwmon1/temp2_input", std::to_string(core0) + "\n");
    write("hwmon/hwmon1/temp2_label", "Core 0\n");
    write("hwmon/hwmon1/temp3_input", std::to_string(core1) + "\n");
    write("hwmon/hwmon1/temp3_label", "Core 1\n");
  }
  void fan(int rpm, int min, int max) {
    write("hwmon/hwmon3/name", "thinkpad\n");
    write("hwmon/hwmon3/fan1_input", std::to_string(rpm) + "\n");
    write("hwmon/hwmon3/fan1_min", std::to_string(min) + "\n");
    write("hwmon/hwmon3/fan1_max", std::to_string(max) + "\n");
  }
  // The type decides whether a zone counts for the processor: x86_pkg_temp and cpu-thermal do in
  // the tests below, acpitz does not.
  void zone(int n, const std::string& type, long milli) {
    const std::string folder = "thermal/thermal_zone" + std::to_string(n);
    write(folder + "/type", type + "\n");
    write(folder + "/temp", std::to_string(milli) + "\n");
  }

  RecordedChecks run() {
    SensorParts parts;
    // A folder here need not exist; each test writes only the ones it is about.
    parts.roots = {sys / "hwmon", sys / "thermal", sys / "power_supply", sys / "powercap"};
    parts.print = [this](std::string_view line) { printed.emplace_back(line); };
    parts.skip = [this](std::string_view label, std::string_view reason) {
      skipped.push_back(std::string(label) + " / " + std::string(reason));
    };
    // Two successive calls differ by exactly step whatever the total already is, so threadNanos
    // needs no reset between runs.
    parts.threadTime = [this] { return threadNanos += step; };
    parts.clock = clock;
    RecordedChecks checks;
    SystemStatsSelfTest::sensors(checks.check(), parts);
    return checks;
  }
};

TEST_F(SensorChecksTest, AnEmptyTreeReportsItsSummaryAndTheReadCostOnly) {
  // Spread over ten reads this is 0.10 ms each, and at one read every 2 s it comes to 0.05 ms a
  // second, as printed below.
  step = 1'000'000;  // 1 ms over the ten reads
  const RecordedChecks checks = run();
  EXPECT_EQ(checks.labels(), std::vector<std::string>{"sensors: a read is cheap"});
  EXPECT_TRUE(checks.failed().empty());
  EXPECT_EQ(printed, (std::vector<std::string>{
                         "sensors: none (set up in 0 ms)",
                         "sensors: a read takes 0.10 ms of CPU (0.0 ms wall), 0.05 ms a second "
                         "at one read every 2 s"}));
  EXPECT_EQ(skipped, std::vector<std::string>{
                         "sensors: CPU temperature on Apple silicon / no Apple silicon"});
}

TEST_F(SensorChecksTest, ProcessorAndFanChecksFollowTheReading) {
  struct Case {
    const char* what;
    long core0, core1;
    int rpm, min, max;
    std::vector<std::string> labels;
    std::vector<std::string> failed;
  };
  // The cases sit on the limits. A fan may run 1500 rpm over its max, so with a max of 2000 a
  // speed of 3500 passes and 3501 fails. 1200 rpm passes with the range 300–2000 but fails with
  // 2000–2000, so there the range is at fault and not the speed. The hottest core may equal the
  // mean.
  const std::vector<Case> cases = {
      {"a plausible machine",
       45000,
       50000,
       1200,
       300,
       2000,
       {"sensors: CPU 47.5 °C, hottest 50.0 °C", "sensors: fan 1 at 1200 rpm (300–2000)",
        "sensors: a read is cheap"},
       {}},
      {"hottest equal to the mean, a fan 1500 rpm above its max",
       60000,
       60000,
       3500,
       300,
       2000,
       {"sensors: CPU 60.0 °C, hottest 60.0 °C", "sensors: fan 1 at 3500 rpm (300–2000)",
        "sensors: a read is cheap"},
       {}},
      {"a fan whose min is its max, a core at 115",
       50000,
       115000,
       1200,
       2000,
       2000,
       {"sensors: CPU 82.5 °C, hottest 115.0 °C", "sensors: fan 1 at 1200 rpm (2000–2000)",
        "sensors: a read is cheap"},
       {"sensors: CPU 82.5 °C, hottest 115.0 °C", "sensors: fan 1 at 1200 rpm (2000–2000)"}},
      {"a fan too fast, a cold processor",
       15000,
       16000,
       3501,
       300,
       2000,
       {"sensors: CPU 15.5 °C, hottest 16.0 °C", "sensors: fan 1 at 3501 rpm (300–2000)",
        "sensors: a read is cheap"},
       {"sensors: CPU 15.5 °C, hottest 16.0 °C", "sensors: fan 1 at 3501 rpm (300–2000)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both helpers write the same files in every case, so the values of the case before are
    // replaced and no second chip or fan appears.
    coretemp(c.core0, c.core1);
    fan(c.rpm, c.min, c.max);
    const RecordedChecks checks = run();
    EXPECT_EQ(checks.labels(), c.labels);
    EXPECT_EQ(checks.failed(), c.failed);
  }
}

TEST_F(SensorChecksTest, ProcessorZonesMakeTheZoneCheck) {
  zone(0, "acpitz", 30000);
  zone(1, "x86_pkg_temp", 52000);
  zone(2, "cpu-thermal", 48000);
  zone(3, "soc_thermal", 200000);
  const RecordedChecks checks = run();
  // The mean takes the two processor zones, (52 + 48) / 2 = 50.0; acpitz stays out of it, though
  // it counts among the 3 plausible zones. The 200 °C of soc_thermal is the implausible fourth and
  // does not become the hottest. The 0.10 ms is one default step of 100000 ns.
  EXPECT_EQ(checks.labels(),
            (std::vector<std::string>{
                "sensors: CPU 50.0 °C, hottest 52.0 °C",
                "sensors: zone fallback, 3 of 4 zones plausible, hottest 52.0 °C (0.10 ms)",
                "sensors: a read is cheap"}));
  EXPECT_TRUE(checks.failed().empty());
}

TEST_F(SensorChecksTest, ZonesWithoutAPlausibleProcessorFailTheZoneCheck) {
  zone(0, "acpitz", 30000);
  zone(1, "x86_pkg_temp", 0);
  const RecordedChecks checks = run();
  // The 30 °C of acpitz is the one plausible zone, yet the hottest stays 0.0 because that zone is
  // not the processor's.
  EXPECT_EQ(checks.failed(), std::vector<std::string>{
                                 "sensors: zone fallback, 1 of 2 zones plausible, hottest 0.0 °C "
                                 "(0.10 ms)"});
}

TEST_F(SensorChecksTest, AnOtherMachinesZonesMakeNoZoneCheck) {
  zone(0, "acpitz", 30000);
  // Without a processor zone there is neither a CPU check nor a zone check, so an unrelated zone
  // causes no failure.
  EXPECT_EQ(run().labels(), std::vector<std::string>{"sensors: a read is cheap"});
}

TEST_F(SensorChecksTest, ACostlyReadFails) {
  step = 40'000'000;  // 40 ms of processor time between two looks: 4 ms a read
  const RecordedChecks checks = run();
  EXPECT_EQ(checks.failed(), std::vector<std::string>{"sensors: a read is cheap"});
  // The cost line is the last one printed. One read every 2 s halves the 4.00 ms to 2.00 ms a
  // second.
  EXPECT_EQ(printed.back(),
            "sensors: a read takes 4.00 ms of CPU (0.0 ms wall), 2.00 ms a second at one read "
            "every 2 s");
}

}  // namespace
}  // namespace tessaranth::test
