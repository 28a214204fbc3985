// The live statistics group on a sampler over fake sections: what each check reads, its label
// and its verdict for plausible and implausible machines, the cluster check of hybrid machines,
// the report lines and the pauses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selftest/system_stats_self_test.h"
#include "support/fake_sampler_sections.h"
#include "support/recorded_checks.h"
#include "support/temp_folder.h"

namespace tessaranth::test {
namespace {

using namespace SystemStatsSelfTest;

// What the fake sections answer; a plausible 4-processor machine by default.
struct Figures {
  JsonValue cpu = {
      {"usage", 12.5},
      {"cores", JsonValue::array({10.0, 20.0, 0.0, 100.0})},
      {"levels", JsonValue::array({{{"name", "Performance"}, {"first", 2}, {"count", 2}},
                                   {{"name", "Efficiency"}, {"first", 0}, {"count", 2}}})}};
  // The total equals the memory given in parts(), and the used figure appears in its label as 3000
  // MB, a megabyte being 1,000,000 bytes.
  JsonValue memory = {{"total", 8000000000}, {"used", 3000000000}, {"pressure", "normal"}};
  std::int64_t processes = 250;
  // Five entries pass the check on top processes; four fail it.
  std::size_t topEntries = 5;
  std::optional<JsonValue> disk = JsonValue{{"total", 1000}, {"free", 400}};
};

// The fake sections keep a reference to the figures and copy them out at each read, so the Figures
// object must outlive the sampler built over them.
struct Cpu final : CpuSection {
  explicit Cpu(const Figures& f) : f(f) {}
  JsonValue read() override { return f.cpu; }
  const Figures& f;
};
struct Memory final : MemorySection {
  explicit Memory(const Figures& f) : f(f) {}
  JsonValue read() override { return f.memory; }
  const Figures& f;
};
struct Processes final : ProcessSection {
  explicit Processes(const Figures& f) : f(f) {}
  ProcessPass pass(double elapsed) override {
    ProcessPass pass;
    JsonValue list = JsonValue::array();
    for (std::size_t i = 0; i < f.topEntries; ++i)
      list.push_back({{"pid", i + 1}, {"name", "p" + std::to_string(i)}});
    pass.top["memory"] = list;
    // The CPU list is there only once time has passed since the previous pass; with an elapsed
    // time of 0 the pass carries the memory list alone.
    if (elapsed > 0) pass.top["cpu"] = list;
    pass.me = JsonValue{{"cpu", 0.5}, {"memory", 4096}};
    pass.count = f.processes;
    return pass;
  }
  const Figures& f;
};
struct Disk final : DiskSection {
  explicit Disk(const Figures& f) : f(f) {}
  std::optional<JsonValue> read(double) override { return f.disk; }
  const Figures& f;
};

// Each test sets figures or types, then calls run(), which builds the parts and plays the group on
// a manual clock. The clock is declared before the machine because members are initialised in that
// order and the machine takes the clock.
class LiveStatsChecksTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakeMachine machine{clock};
  Figures figures;
  std::vector<Duration> sleeps;
  std::vector<std::string> printed;
  std::uint64_t threadNanos = 0;
  // Empty by default, and then the group makes no cluster check.
  std::optional<std::vector<std::string>> types;

  // The callbacks capture this fixture, so the parts must not outlive it. Calling it again sets
  // the boot time, cost and wall clock anew but keeps what sleeps, printed and threadNanos have
  // gathered.
  LiveParts parts() {
    machine.boot = 1000;
    // Each run of a fake section takes 1 ms on the manual clock, which is where the 8.0 over 8
    // samples in the report comes from.
    machine.cost = std::chrono::milliseconds(1);
    clock->setWall(WallTime(std::chrono::seconds(5000)));
    LiveParts live;
    // Each call starts from fresh dependencies of the fake machine and swaps in the four sections
    // that answer from figures; the rest stay the machine's own.
    live.sampler = [this] {
      auto d = machine.dependencies();
      d.sections.cpu = std::make_unique<Cpu>(figures);
      d.sections.memory = std::make_unique<Memory>(figures);
      d.sections.processes = std::make_unique<Processes>(figures);
      d.sections.disk = std::make_unique<Disk>(figures);
      return std::make_unique<SystemSampler>("Test Mac", std::move(d));
    };
    live.cpus = 4;
    live.memory = 8000000000;
    live.clusterTypes = [this] { return types; };
    // A pause is noted and moves the manual clock by its length, so the samples are spaced in time
    // without the test waiting.
    live.sleep = [this](Duration d) {
      sleeps.push_back(d);
      clock->advance(d);
    };
    // The count grows by 100,000 ns at each call, so two readings in a row are 0.1 ms apart.
    live.threadTime = [this] { return threadNanos += 100000; };
    live.print = [this](std::string_view line) { printed.emplace_back(line); };
    return live;
  }
  // Copies nothing from an earlier run except the gathered sleeps and printed lines, so a test
  // that calls this in a loop should look at the returned checks.
  RecordedChecks run() {
    RecordedChecks checks;
    SystemStatsSelfTest::real(checks.check(), parts());
    return checks;
  }
};

TEST_F(LiveStatsChecksTest, APlausibleMachinePassesEveryCheckInOrder) {
  const RecordedChecks checks = run();
  // The labels carry the figures read: 12.5 is the usage, 250 the process count, and the levels
  // stand in the order of the list, not by first processor. With types empty no cluster label
  // follows the levels.
  EXPECT_EQ(checks.labels(),
            (std::vector<std::string>{
                "stats: one reading per CPU (4 of 4)", "stats: total CPU 12.5%",
                "stats: levels cover every CPU [\"Performance ×2\", \"Efficiency ×2\"]",
                "stats: memory total", "stats: memory used 3000 MB of 8000 MB",
                "stats: memory pressure", "stats: startup disk", "stats: processes counted (250)",
                "stats: top processes named", "stats: this app's own use", "stats: thermal state",
                "stats: chip and uptime", "stats: a sample is cheap"}));
  EXPECT_TRUE(checks.failed().empty()) << ::testing::PrintToString(checks.failed());
  // 0.5 s once, then 1 s six times: the step's declared pauses.
  Duration total{};
  for (Duration d : sleeps) total += d;
  EXPECT_EQ(sleeps.size(), 7u);
  EXPECT_EQ(total, kPauses);
  // Stops the test here when a line is missing, since the checks below index all three.
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_EQ(printed[0],
            "stats: this Mac: computer, Test CPU, Test OS; gpu no; battery none, health -, - W; "
            "net none ");
  EXPECT_TRUE(printed[1].starts_with("stats: ")) << printed[1];
  // The text around the figures is compared and the figures are left open.
  EXPECT_NE(printed[1].find(" ms of CPU a second while watched ("), std::string::npos);
  // The fake's sections take 1 ms each time they run; the sensor reading is reused while young.
  EXPECT_TRUE(printed[2].starts_with(
      "stats: per part, ms over 8 samples (wall/cpu): gpu 8.0/0.0, net 8.0/0.0, power 8.0/0.0, "
      "sensors "))
      << printed[2];
}

TEST_F(LiveStatsChecksTest, ImplausibleFiguresFailTheirChecks) {
  struct Case {
    const char* what;
    std::function<void(Figures&)> change;
    std::vector<std::string> failed;
  };
  // Several rows come in pairs around a limit: 20 processes fail and 21 pass; used memory may
  // equal the total but not pass it by one byte, though the label then still shows 8000 MB of 8000
  // MB. A missing or mistyped used figure is shown as 0 MB and fails.
  const std::vector<Case> cases = {
      {"20 processes", [](Figures& f) { f.processes = 20; }, {"stats: processes counted (20)"}},
      {"21 processes", [](Figures& f) { f.processes = 21; }, {}},
      {"used above total",
       [](Figures& f) { f.memory["used"] = 8000000001; },
       {"stats: memory used 8000 MB of 8000 MB"}},
      {"used equal to total", [](Figures& f) { f.memory["used"] = 8000000000; }, {}},
      {"used missing",
       [](Figures& f) { f.memory.erase("used"); },
       {"stats: memory used 0 MB of 8000 MB"}},
      {"used mistyped",
       [](Figures& f) { f.memory["used"] = "lots"; },
       {"stats: memory used 0 MB of 8000 MB"}},
      {"an unknown pressure word",
       [](Figures& f) { f.memory["pressure"] = "unknown"; },
       {"stats: memory pressure"}},
      {"a core above 100",
       [](Figures& f) { f.cpu["cores"][1] = 100.5; },
       {"stats: one reading per CPU (4 of 4)"}},
      {"a core below 0",
       [](Figures& f) { f.cpu["cores"][1] = -1.0; },
       {"stats: one reading per CPU (4 of 4)"}},
      {"no usage", [](Figures& f) { f.cpu.erase("usage"); }, {"stats: total CPU -%"}},
      {"levels short of the processors",
       [](Figures& f) { f.cpu["levels"][1]["count"] = 1; },
       {"stats: levels cover every CPU [\"Performance ×2\", \"Efficiency ×1\"]"}},
      {"four top entries", [](Figures& f) { f.topEntries = 4; }, {"stats: top processes named"}},
      {"no disk section", [](Figures& f) { f.disk.reset(); }, {}},
      {"a full disk",
       [](Figures& f) {
         // Free space equal to the total fails the disk check, while the row above with no disk
         // section at all gives no failure.
         f.disk = JsonValue{{"total", 1000}, {"free", 1000}};
       },
       {"stats: startup disk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the plausible machine again, so a row's change does not leak into the next one.
    figures = Figures{};
    c.change(figures);
    // The whole list is compared, so an implausible figure must fail its own check and leave the
    // others passing.
    EXPECT_EQ(run().failed(), c.failed);
  }
}

TEST_F(LiveStatsChecksTest, TheClusterCheckRunsOnlyForAHybridMachineWithTwoLevels) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> types;
    bool twoLevels;
    std::optional<bool> passes;  // nothing: no cluster check
  };
  // The default levels put processors 0 and 1 under Efficiency and 2 and 3 under Performance. E,
  // E, P, P agrees with that; E, P, P, P makes processor 1 a P inside the Efficiency level and
  // fails. Three types for four processors, or one level, leave the check out.
  const std::vector<Case> cases = {
      {"matching clusters", std::vector<std::string>{"E", "E", "P", "P"}, true, true},
      {"clusters across levels", std::vector<std::string>{"E", "P", "P", "P"}, true, false},
      {"no cluster types", std::nullopt, true, std::nullopt},
      {"types for too few processors", std::vector<std::string>{"E", "E", "P"}, true, std::nullopt},
      {"a single level", std::vector<std::string>{"E", "E", "P", "P"}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    figures = Figures{};
    types = c.types;
    if (!c.twoLevels)
      figures.cpu["levels"] = JsonValue::array({{{"name", "Cores"}, {"first", 0}, {"count", 4}}});
    const RecordedChecks checks = run();
    // Stays empty when no label has the prefix, so one comparison tells a check that was left out
    // from one that failed.
    std::optional<bool> found;
    for (const auto& one : checks.cases) {
      if (one.label.starts_with("stats: layout matches the device tree's clusters "))
        found = one.ok;
    }
    EXPECT_EQ(found, c.passes);
    if (found) {
      // The cluster check comes fourth, right after the levels check, and its label ends in the
      // types run together, such as EEPP.
      EXPECT_EQ(checks.labels()[3],
                "stats: layout matches the device tree's clusters " +
                    std::string(c.types->at(0) + (*c.types)[1] + (*c.types)[2] + (*c.types)[3]));
    }
  }
}

TEST(ClusterTypesTest, HybridCoreListsMustCoverEveryProcessorOnce) {
  struct Case {
    const char* what;
    std::optional<std::string> core;
    std::optional<std::string> atom;
    int cpus;
    std::optional<std::vector<std::string>> expected;
  };
  using Types = std::vector<std::string>;
  // Processors in the core list become P and those in the atom list E, placed by number: "0,2" and
  // "1,3" give P, E, P, E. A gap, an overlap, a number at or past the count, an unreadable list or
  // a missing one gives no types at all.
  const std::vector<Case> cases = {
      {"a hybrid part", "0-3\n", "4-7\n", 8, Types{"P", "P", "P", "P", "E", "E", "E", "E"}},
      {"interleaved", "0,2\n", "1,3\n", 4, Types{"P", "E", "P", "E"}},
      {"no atom cores listed", "0-3\n", std::nullopt, 4, std::nullopt},
      {"no hybrid lists", std::nullopt, std::nullopt, 4, std::nullopt},
      {"a processor left out", "0-1\n", "2\n", 4, std::nullopt},
      {"a processor twice", "0-2\n", "2-3\n", 4, std::nullopt},
      {"beyond the online count", "0-3\n", "4-5\n", 4, std::nullopt},
      {"garbage", "zero\n", "4-7\n", 8, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each row, so a list written for one row is not found by the next.
    TempFolder sys("clusters");
    // A list that is not set leaves its file out, which is how the rows stand for a machine
    // without it.
    if (c.core) sys.write("devices/cpu_core/cpus", *c.core);
    if (c.atom) sys.write("devices/cpu_atom/cpus", *c.atom);
    EXPECT_EQ(clusterTypes(sys.path(), c.cpus), c.expected);
  }
}

}  // namespace
}  // namespace tessaranth::test
