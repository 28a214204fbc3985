// The sampler over fake section readers in virtual time: the order of the sections, the reuse of
// the process pass and the sensor reading, the "mac" section's uptime and kept display, the
// section timings, and the dump command's lines.

#include "stats/system_sampler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "stats/system_stats_wire.h"
#include "support/fake_sampler_sections.h"
#include "support/manual_clock.h"

namespace tessaranth::test {
namespace {

using std::chrono::milliseconds;

class SystemSamplerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakeMachine machine{clock};

  std::unique_ptr<SystemSampler> sampler(std::string name = "Desk") {
    return std::make_unique<SystemSampler>(std::move(name), machine.dependencies());
  }
  // Moves virtual time to `offset` after the test's start.
  void at(Duration offset) { clock->advanceTo(start + offset); }

  const MonoTime start = clock->now();
};

TEST_F(SystemSamplerTest, FirstSampleReadsEverySectionInOrder) {
  machine.boot = 1'800'000'000 - 3600;
  const JsonValue first = sampler()->sample();
  EXPECT_EQ(machine.calls, (std::vector<std::string>{"pass", "cpu", "gpu", "memory", "sensors",
                                                     "power", "disk", "net"}));
  EXPECT_EQ(machine.passIntervals, std::vector<double>{0.0});
  EXPECT_EQ(machine.diskIntervals, std::vector<double>{0.0});
  EXPECT_EQ(first["v"], 2);
  EXPECT_EQ(first["mac"], (JsonValue{{"model", "computer"},
                                     {"chip", "Test CPU"},
                                     {"os", "Test OS"},
                                     {"name", "Desk"},
                                     {"uptime", 3600}}));
  EXPECT_EQ(first["cpu"], (JsonValue{{"usage", 12.5}, {"processes", 101}}));
  EXPECT_EQ(first["memory"]["total"], 1024);
  EXPECT_EQ(first["power"]["temps"]["cpu"], 41.0);
  EXPECT_EQ(first["disk"]["name"], "root");
  EXPECT_FALSE(first.contains("gpu"));
  EXPECT_FALSE(first.contains("net"));
  EXPECT_FALSE(first.contains("stream"));
  // A pass without an interval has no processor list.
  EXPECT_TRUE(first["top"].contains("memory"));
  EXPECT_FALSE(first["top"].contains("cpu"));
  EXPECT_EQ(first["self"]["memory"], 4096);
}

TEST_F(SystemSamplerTest, ProcessPassIsReusedOnlyWhileYoungerThanTheLimit) {
  auto s = sampler();
  struct Step {
    int millis;     // when the sample is taken
    int passes;     // passes run so far
    int processes;  // "cpu"."processes" of the sample
  };
  const std::vector<Step> steps = {
      {0, 1, 101},                     // the first pass covers no interval
      {500, 2, 102},                   // so the next one runs at once, however young the first
      {1500, 2, 102},                  // 1.0 s after a pass with an interval: reused
      {2400, 3, 103},                  // exactly 1.9 s after: run again
      {3400, 3, 103}, {4400, 4, 104},  // 2.0 s after
  };
  JsonValue previous;
  for (const Step& step : steps) {
    at(milliseconds(step.millis));
    const JsonValue sample = s->sample();
    EXPECT_EQ(machine.passes, step.passes) << step.millis;
    EXPECT_EQ(sample["cpu"]["processes"], step.processes) << step.millis;
    EXPECT_EQ(sample["top"].contains("cpu"), step.millis > 0) << step.millis;
    if (step.millis == 1500 || step.millis == 3400) {
      EXPECT_EQ(sample["top"], previous["top"]);
      EXPECT_EQ(sample["self"], previous["self"]);
    }
    previous = sample;
  }
  EXPECT_EQ(machine.passIntervals, (std::vector<double>{0.0, 0.5, 1.9, 2.0}));
  EXPECT_EQ(machine.diskIntervals, (std::vector<double>{0.0, 0.5, 1.0, 0.9, 1.0, 1.0}));
}

TEST_F(SystemSamplerTest, FailedListingGivesAnEmptyTopAndNoSelf) {
  machine.listingFails = true;
  auto s = sampler();
  for (int i = 0; i < 3; ++i) {
    at(milliseconds(500 * i));
    const JsonValue sample = s->sample();
    EXPECT_EQ(sample["top"], JsonValue::object());
    EXPECT_FALSE(sample.contains("self"));
    EXPECT_EQ(sample["cpu"]["processes"], 0);
  }
  // Without a processor list the pass is never reused.
  EXPECT_EQ(machine.passIntervals.size(), 3u);
}

TEST_F(SystemSamplerTest, SensorReadingIsKeptUnder1point9Seconds) {
  auto s = sampler();
  const std::vector<std::pair<int, int>> steps = {{0, 1},    {1000, 1}, {1899, 1},
                                                  {1900, 2}, {3000, 2}, {3800, 3}};
  for (const auto& [millis, reads] : steps) {
    at(milliseconds(millis));
    const JsonValue sample = s->sample();
    EXPECT_EQ(machine.sensorReads, reads) << millis;
    // The power section is made with the reading in use.
    EXPECT_EQ(sample["power"]["temps"]["cpu"], 40.0 + reads) << millis;
  }
}

TEST_F(SystemSamplerTest, UptimeFromTheBootTime) {
  struct Case {
    std::optional<std::int64_t> boot;
    std::optional<std::int64_t> uptime;
  };
  // The manual clock's wall time is 1,800,000,000 s at the start.
  for (const Case& c : std::vector<Case>{{1'800'000'000 - 90, 90},
                                         {1'800'000'000, 0},
                                         {1'800'000'000 + 500, 0},  // a boot in the future
                                         {0, std::nullopt},
                                         {std::nullopt, std::nullopt}}) {
    machine.boot = c.boot;
    const JsonValue mac = sampler()->sample()["mac"];
    if (c.uptime) {
      EXPECT_EQ(mac["uptime"], *c.uptime) << c.boot.value_or(-1);
    } else {
      EXPECT_FALSE(mac.contains("uptime")) << c.boot.value_or(-1);
    }
  }
}

TEST_F(SystemSamplerTest, HostNameIsMadePrintable) {
  EXPECT_EQ(sampler("Lab\xC3\n")->sample()["mac"]["name"], "Lab\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(SystemSamplerTest, DisplaySizeIsKeptForTenSeconds) {
  auto s = sampler();
  machine.display = SystemSampler::PixelSize{1920, 1080};
  struct Step {
    int millis;
    std::optional<SystemSampler::PixelSize> now;  // what the display reports from here on
    std::optional<JsonValue> shown;
    int reads;
  };
  const JsonValue full = {{"w", 1920}, {"h", 1080}};
  const JsonValue wide = {{"w", 2560}, {"h", 1440}};
  const std::vector<Step> steps = {
      {0, SystemSampler::PixelSize{1920, 1080}, full, 1},
      {9999, SystemSampler::PixelSize{2560, 1440}, full, 1},  // a change shows at most 10 s later
      {10000, SystemSampler::PixelSize{2560, 1440}, wide, 2},
      {20000, std::nullopt, std::nullopt, 3},
      {25000, SystemSampler::PixelSize{800, 600}, std::nullopt, 3},  // no display is kept too
      {30000, SystemSampler::PixelSize{0, 600}, std::nullopt, 4},
  };
  for (const Step& step : steps) {
    machine.display = step.now;
    at(milliseconds(step.millis));
    const JsonValue mac = s->sample()["mac"];
    EXPECT_EQ(machine.displayReads, step.reads) << step.millis;
    if (step.shown) {
      EXPECT_EQ(mac["display"], *step.shown) << step.millis;
    } else {
      EXPECT_FALSE(mac.contains("display")) << step.millis;
    }
  }
}

TEST_F(SystemSamplerTest, TimingsAreSummedOverEverySample) {
  machine.cost = milliseconds(2);
  machine.cpuCost = 1'000'000;
  auto s = sampler();
  for (int i = 0; i < 3; ++i) {
    s->sample();
    clock->advance(std::chrono::seconds(1));
  }
  // Three samples: every reader ran three times, except the process pass (the third sample
  // reuses the second's) and the sensors (the second sample reuses the first's reading).
  const auto& timings = s->timings();
  ASSERT_EQ(timings.size(), 9u);
  const std::map<std::string, double> expected = {{"mac", 0},   {"processes", 4}, {"cpu", 6},
                                                  {"gpu", 6},   {"memory", 6},    {"sensors", 4},
                                                  {"power", 6}, {"disk", 6},      {"net", 6}};
  for (const auto& [name, wall] : expected) {
    ASSERT_TRUE(timings.contains(name)) << name;
    EXPECT_DOUBLE_EQ(timings.at(name).wall, wall) << name;
    EXPECT_DOUBLE_EQ(timings.at(name).cpu, wall / 2) << name;
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST_F(SystemSamplerTest, DumpPrintsEachSampleTheSensorsAndTheTimings) {
  machine.cost = milliseconds(1);
  struct Case {
    std::int64_t count;
    std::int64_t printed;
  };
  for (const Case& c : std::vector<Case>{{0, 1}, {-5, 1}, {1, 1}, {3, 3}}) {
    auto s = sampler();
    std::vector<Duration> sleeps;
    std::ostringstream out;
    SystemSampler::dump(*s, c.count, out, [&](Duration d) {
      sleeps.push_back(d);
      clock->advance(d);
    });
    std::vector<Duration> expectedSleeps = {milliseconds(500)};
    for (std::int64_t i = 1; i < c.printed; ++i)
      expectedSleeps.emplace_back(std::chrono::seconds(1));
    EXPECT_EQ(sleeps, expectedSleeps) << c.count;

    const auto text = lines(out.str());
    std::size_t at = 0;
    for (std::int64_t i = 1; i <= c.printed; ++i) {
      ASSERT_LT(at, text.size());
      unsigned long long bytes = 0;
      int number = 0;
      ASSERT_EQ(std::sscanf(text[at].c_str(), "// sample %d, %llu bytes", &number, &bytes), 2)
          << text[at];
      EXPECT_EQ(number, i);
      // The pretty text runs to the next comment line; its compact form has the printed size.
      std::string pretty;
      for (++at; at < text.size() && !text[at].starts_with("//"); ++at) pretty += text[at] + "\n";
      const auto parsed = parseJson(bytesOf(pretty));
      ASSERT_TRUE(parsed) << pretty;
      EXPECT_EQ(SystemStatsWire::encode(*parsed, false).size(), bytes);
      EXPECT_EQ((*parsed)["v"], 2);
    }
    ASSERT_EQ(text.size(), at + 2) << out.str();
    EXPECT_EQ(text[at], "// sensors: cpu: TC0P (1)");
    const std::string prefix =
        "// ms per part over " + std::to_string(c.printed + 1) + " samples (wall/cpu): ";
    ASSERT_TRUE(text[at + 1].starts_with(prefix)) << text[at + 1];
    std::istringstream parts(text[at + 1].substr(prefix.size()));
    std::vector<std::string> names;
    double previous = 1e9;
    for (std::string part; std::getline(parts, part, ',');) {
      char name[32] = {};
      double wall = 0, cpu = 0;
      ASSERT_EQ(std::sscanf(part.c_str(), " %31s %lf/%lf", name, &wall, &cpu), 3) << part;
      EXPECT_LE(wall, previous) << "largest first: " << part;
      previous = wall;
      names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cpu", "disk", "gpu", "mac", "memory", "net",
                                               "power", "processes", "sensors"}));
  }
}

}  // namespace
}  // namespace tessaranth::test
