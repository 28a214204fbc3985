/*
 * Checks the processor and memory figures, from the arithmetic up to whole readings. The rules for
 * tick differences, core groups and counter rates are called directly on plain numbers. The
 * readers then run on temporary folders laid out like /proc, and once each on the real machine. A
 * CpuReader compares each sample with the one before, so its tests call read several times on one
 * object and the order of the writes matters. A memory reading stands alone, so each memory case
 * gets a new folder and reader.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/proc_figures.h"
#include "stats/cpu_reader.h"
#include "stats/memory_reader.h"
#include "stats/system_stats_wire.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

// Each processor has four counters: user, system, idle, nice. In the first row they grow by 60,
// 20, 100 and 20, 200 in all: busy is 100/200 = 50, user with nice 80/200 = 40, system 20/200 =
// 10. In the second, user wraps at 32 bits and has grown by 20, not fallen. No growth, or samples
// of different length, give zeros instead of a division by 0.
TEST(CoreUsage, WorkedExamples) {
  struct Case {
    std::vector<std::uint32_t> prev, now;
    double busy, user, system;
  } cases[] = {
      {{100, 50, 800, 50}, {160, 70, 900, 70}, 50, 40, 10},
      {{4294967286u, 0, 0, 0}, {10, 0, 20, 0}, 50, 50, 0},
      {{1, 2, 3, 4}, {1, 2, 3, 4}, 0, 0, 0},
      {{1}, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto use = SystemStatsWire::coreUsage(c.prev, c.now);
    EXPECT_DOUBLE_EQ(use.busy, c.busy);
    EXPECT_DOUBLE_EQ(use.user, c.user);
    EXPECT_DOUBLE_EQ(use.system, c.system);
  }
}

// Levels are listed fastest first but processors are numbered from the last level up: with 6 Super
// and 12 Performance cores, Performance takes 0 to 11 and Super starts at 12. When the counts do
// not add up to the number of processors (8 against 10), one group named Cores covers them all.
TEST(CoreLayout, WorkedExamples) {
  using L = std::vector<std::pair<std::string, int>>;
  const auto entry = [](const char* name, int first, int count) {
    return JsonValue{{"name", name}, {"first", first}, {"count", count}};
  };
  // JsonValue({x}) of one value is that value under clang and an array of it under GCC.
  EXPECT_EQ(SystemStatsWire::coreLayout(L{{"Performance", 4}, {"Efficiency", 4}}, 8),
            JsonValue::array({entry("Performance", 4, 4), entry("Efficiency", 0, 4)}));
  EXPECT_EQ(SystemStatsWire::coreLayout(L{{"Super", 6}, {"Performance", 12}}, 18),
            JsonValue::array({entry("Super", 12, 6), entry("Performance", 0, 12)}));
  EXPECT_EQ(SystemStatsWire::coreLayout(L{{"Performance", 8}}, 10),
            JsonValue::array({entry("Cores", 0, 10)}));
  EXPECT_EQ(SystemStatsWire::coreLayout(L{}, 4), JsonValue::array({entry("Cores", 0, 4)}));
  EXPECT_EQ(SystemStatsWire::coreLayout(L{}, 0), JsonValue::array());
}

// The wrapping rate takes the difference modulo 2^32: 296 up to the wrap plus 704 after it is
// 1000. The plain rate treats a falling counter as 0, and an interval of 0 gives 0 as well. With
// 32 bits the last example would come out as 705032704.
TEST(CounterRates, WrapBackwardsAndNoInterval) {
  EXPECT_EQ(SystemStatsWire::wrappingRate(4294967000u, 704, 1.0), 1000);
  EXPECT_EQ(SystemStatsWire::counterRate(1000, 3000, 2.0), 1000);
  EXPECT_EQ(SystemStatsWire::wrappingRate(1000, 3000, 2.0), 1000);
  EXPECT_EQ(SystemStatsWire::counterRate(1000, 3000, 0.0), 0);
  EXPECT_EQ(SystemStatsWire::counterRate(3000, 1000, 1.0), 0);
  // Past 4 GiB between two samples only the 64-bit counters are right.
  EXPECT_EQ(SystemStatsWire::counterRate(0, 5'000'000'000ull, 1.0), 5'000'000'000);
}

TEST(CpuReader, FirstReadingRecordsThenFiguresFollow) {
  test::TempFolder proc;
  test::TempFolder sys;
  proc.write("stat", "cpu0 100 0 50 800 0 0 0 0 0 0\ncpu1 0 0 0 100 0 0 0 0 0 0\n");
  proc.write("loadavg", "0.125 1.5 2 1/100 42\n");
  CpuReader reader(proc.path(), sys.path());
  JsonValue first = reader.read();
  EXPECT_FALSE(first.contains("cores"));
  // The sys folder is empty, so nothing describes the core levels and both processors land in the
  // single group.
  EXPECT_EQ(first["levels"], JsonValue({{{"name", "Cores"}, {"first", 0}, {"count", 2}}}));
  // Load figures are rounded to two decimals: 0.125 becomes 0.13.
  EXPECT_EQ(first["load"], JsonValue({0.13, 1.5, 2}));

  // cpu0: user 60, nice 20, system 20 (irq), idle 100; cpu1: idle only.
  proc.write("stat", "cpu0 160 20 50 800 100 20 0 0 0 0\ncpu1 0 0 0 200 0 0 0 0 0 0\n");
  const JsonValue second = reader.read();
  // The idle column of cpu0 stays at 800; its 100 idle ticks come from the fifth column, iowait,
  // which counts as idle.
  EXPECT_EQ(second["cores"], JsonValue({50, 0}));
  // Usage is taken over the ticks of all processors, 100 busy of 300, and is not the mean of 50
  // and 0. User is 80/300 and system 20/300, rounded to one decimal.
  EXPECT_EQ(second["usage"], 33.3);
  EXPECT_EQ(second["user"], 26.7);
  EXPECT_EQ(second["system"], 6.7);

  // A processor gone offline leaves the per-processor figures out once.
  proc.write("stat", "cpu0 170 20 50 800 100 20 0 0 0 0\n");
  EXPECT_FALSE(reader.read().contains("cores"));
  // Without any processor line the levels are an empty array, still present in the section.
  proc.write("stat", "garbage");
  const JsonValue none = reader.read();
  EXPECT_FALSE(none.contains("cores"));
  EXPECT_EQ(none["levels"], JsonValue::array());
}

// The first read only records the counters; the second has something to compare with. The expected
// count comes from the same parser on the machine's own stat file.
TEST(CpuReader, RealMachineHasOneCoreValuePerProcessor) {
  CpuReader reader;
  reader.read();
  const JsonValue section = reader.read();
  const auto ticks = cpuTicksIn(procText("/proc", "stat").value_or(""));
  ASSERT_TRUE(section.contains("cores"));
  EXPECT_EQ(section["cores"].size(), ticks.size());
  EXPECT_EQ(section["load"].size(), 3u);
}

// Figures in kB come out in bytes. Wired is 1+2+3+4 = 10 kB, cached 50+5 = 55 kB, and used is app,
// wired and compressed together: 110 kB, or 120 kB with 10 kB of zswap. A figure whose inputs are
// absent is left out rather than set to 0; total is the exception.
TEST(MemoryReader, Variants) {
  const std::string full =
      "MemTotal: 1000 kB\nMemAvailable: 250 kB\nAnonPages: 100 kB\nUnevictable: 1 kB\n"
      "SUnreclaim: 2 kB\nKernelStack: 3 kB\nPageTables: 4 kB\nCached: 50 kB\nBuffers: 5 kB\n"
      "SwapTotal: 400 kB\nSwapFree: 100 kB\n";
  struct Case {
    const char* name;
    std::string meminfo;
    std::optional<std::string> pressure;
    JsonValue expected;
  } cases[] = {
      {"no zswap, no psi",
       full,
       std::nullopt,
       {{"total", 1024000},
        {"app", 102400},
        {"wired", 10240},
        {"compressed", 0},
        {"used", 112640},
        {"cached", 56320},
        {"swapTotal", 409600},
        {"swapUsed", 307200},
        {"freePercent", 25}}},
      {"zswap and warning",
       full + "Zswap: 10 kB\n",
       "some avg10=10.00 avg60=0 avg300=0 total=1\n",
       {{"total", 1024000},
        {"app", 102400},
        {"wired", 10240},
        {"compressed", 10240},
        {"used", 122880},
        {"cached", 56320},
        {"swapTotal", 409600},
        {"swapUsed", 307200},
        {"freePercent", 25},
        {"pressure", "warning"}}},
      {"no MemAvailable, critical",
       "MemTotal: 1000 kB\nAnonPages: 1 kB\n",
       "some avg10=40.00 avg60=0 avg300=0 total=1\n",
       {{"total", 1024000}, {"app", 1024}, {"compressed", 0}, {"pressure", "critical"}}},
      {"nothing",
       "",
       "some avg10=0.00 avg60=0 avg300=0 total=1\n",
       {{"total", 0}, {"pressure", "normal"}}},
  };
  // A new folder for each row keeps an earlier row's pressure file from leaking into a row that
  // expects none.
  for (const auto& c : cases) {
    test::TempFolder proc;
    proc.write("meminfo", c.meminfo);
    if (c.pressure) proc.write("pressure/memory", *c.pressure);
    EXPECT_EQ(MemoryReader(proc.path()).read(), c.expected) << c.name;
  }
}

// The rule itself, on figures in bytes: the pressure levels at and around their bounds, and swap
// use that never goes below 0.
TEST(MemoryReader, TheMemoryRuleOnFigures) {
  // With the Variants rows this pins the bounds: 9.99 is normal, 10 already a warning, 40 already
  // critical. Swap figures are unsigned, so 100 minus 300 would wrap to a huge number; 0 is
  // expected instead. The breakdown has no MemAvailable and therefore no free percentage.
  struct Case {
    const char* name;
    std::map<std::string, std::uint64_t> info;
    std::optional<double> avg10;
    JsonValue expected;
  } cases[] = {
      {"avg10 45", {}, 45, {{"total", 0}, {"pressure", "critical"}}},
      {"avg10 12", {}, 12, {{"total", 0}, {"pressure", "warning"}}},
      {"avg10 3", {}, 3, {{"total", 0}, {"pressure", "normal"}}},
      {"avg10 just under 10", {}, 9.99, {{"total", 0}, {"pressure", "normal"}}},
      {"no pressure figure", {}, std::nullopt, {{"total", 0}}},
      {"more swap free than swap",
       {{"SwapTotal", 100}, {"SwapFree", 300}},
       std::nullopt,
       {{"total", 0}, {"compressed", 0}, {"swapTotal", 100}, {"swapUsed", 0}}},
      {"the breakdown",
       {{"MemTotal", 1000},
        {"AnonPages", 300},
        {"Unevictable", 1},
        {"SUnreclaim", 2},
        {"KernelStack", 3},
        {"PageTables", 4},
        {"Zswap", 50},
        {"Cached", 70},
        {"Buffers", 7}},
       std::nullopt,
       {{"total", 1000},
        {"app", 300},
        {"wired", 10},
        {"compressed", 50},
        {"used", 360},
        {"cached", 77}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MemoryReader::section(c.info, c.avg10), c.expected) << c.name;
}

// Total memory does not change between the two reads, so the values can be compared exactly.
TEST(MemoryReader, RealTotalIsMemTotal) {
  const auto info = memInfoIn(procText("/proc", "meminfo").value_or(""));
  EXPECT_EQ(MemoryReader().read()["total"], info.at("MemTotal"));
}

}  // namespace
}  // namespace tessaranth
