/*
 * Feeds short texts in the layout of /proc and /sys files to the parsers and compares the figures
 * they return. Input that is cut or does not fit either empties the result or loses just the
 * faulty line, depending on the parser. The level tests write their texts into a temporary folder
 * that takes the place of /sys. The last test chains the functions on the real machine: the ticks
 * give the processor count, against which cpuLayout accepts or replaces the levels.
 */
#include "platform/proc_figures.h"

#include <gtest/gtest.h>

#include "platform/sys_figures.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;

TEST(ProcFigures, CpuTicksMapTheKernelFieldsInProcessorOrder) {
  // user nice system idle iowait irq softirq steal guest guest_nice
  const std::string stat =
      "cpu  100 2 30 400 5 6 7 8 9 10\n"
      "cpu1 10 1 20 300 4 5 6 7 8 9\n"
      "cpu0 100 2 30 400 5 6 7 8 9 10\n"
      "intr 1 2 3\nbtime 1700000000\n";
  const auto ticks = cpuTicksIn(stat);
  ASSERT_EQ(ticks.size(), 2u);
  // An entry holds user, system, idle and nice. System takes in irq, softirq and steal (30 + 6 + 7
  // + 8 = 51), idle takes in iowait (405). Guest time is left out, as the kernel already counts it
  // in user and nice.
  EXPECT_EQ(ticks[0], (CpuTicks{100, 30 + 6 + 7 + 8, 400 + 5, 2}));
  EXPECT_EQ(ticks[1], (CpuTicks{10, 20 + 5 + 6 + 7, 300 + 4, 1}));
  // Counters beyond 32 bits are cut; their increase survives modulo 2^32.
  EXPECT_EQ(cpuTicksIn("cpu0 4294967306 0 0 0\n")[0][0], 10u);
  // Older kernels stop after idle.
  EXPECT_EQ(cpuTicksIn("cpu0 1 2 3 4\n")[0], (CpuTicks{1, 3, 4, 2}));
}

// The index in the result is the processor number, so one bad line empties everything. In turn:
// too few counters, a counter that is no number, a processor listed twice, a counter beyond 64
// bits.
TEST(ProcFigures, CpuTicksRefuseReadingsThatWouldShiftProcessors) {
  for (const char* stat : {"cpu0 1 2 3\n", "cpu0 1 2 x 4\n", "cpu0 1 2 3 4\ncpu0 1 2 3 4\n",
                           "cpu0 1 2 3 4\ncpu1 1 2 99999999999999999999 4\n"}) {
    EXPECT_TRUE(cpuTicksIn(stat).empty()) << stat;
  }
}

TEST(ProcFigures, LoadAndMemoryAndPressure) {
  EXPECT_EQ(loadAveragesIn("0.52 1.58 2.59 1/1234 5678\n"),
            (std::array<double, 3>{0.52, 1.58, 2.59}));
  EXPECT_FALSE(loadAveragesIn("0.52 1.58\n"));
  EXPECT_FALSE(loadAveragesIn("0.52 x 1\n"));

  // Values in kB become bytes, values without a unit stay. The last four lines are dropped: an
  // unknown unit, no value, a number beyond 64 bits, and 2^64 - 1, which overflows once multiplied
  // by 1024.
  const auto info = memInfoIn(
      "MemTotal:       16000000 kB\nHugePages_Total:       3\nBad: 12 MB\nOdd:\n"
      "Huge: 99999999999999999999 kB\nTooBig: 18446744073709551615 kB\n");
  EXPECT_EQ(info.at("MemTotal"), 16000000ull * 1024);
  EXPECT_EQ(info.at("HugePages_Total"), 3u);
  EXPECT_EQ(info.size(), 2u);

  EXPECT_EQ(pressureSomeAvg10In("some avg10=12.50 avg60=1.00 avg300=0 total=5\n"
                                "full avg10=99.00 avg60=0 avg300=0 total=1\n"),
            12.5);
  EXPECT_FALSE(pressureSomeAvg10In("full avg10=99.00\n"));
}

TEST(ProcFigures, DiskStatsAndMountSources) {
  const auto disks = diskStatsIn(
      "   8       0 sda 100 0 2048 10 50 0 4096 20 0 30 30 0 0 0 0\n"
      " 259 0 nvme0n1 1 2 3\n");
  // The nvme0n1 line ends before its count of written sectors, so it alone is dropped.
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0], (DiskCounters{"sda", 2048, 4096}));

  const std::string mountinfo =
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "23 22 0:5 / /my\\040disk rw - tmpfs /dev/odd\\040name rw\n"
      "24 22 8:3 / / rw - btrfs /dev/sda3 rw\n";
  // Two mounts share /; the later one covers the earlier and counts.
  EXPECT_EQ(mountSourceIn(mountinfo, "/"), "/dev/sda3");
  EXPECT_EQ(mountSourceIn(mountinfo, "/my disk"), "/dev/odd name");
  EXPECT_FALSE(mountSourceIn(mountinfo, "/home"));
  // An escape needs three octal digits: \134 becomes a backslash, the final \0 stays.
  EXPECT_EQ(unescapedMountField("a\\134b\\0"), "a\\b\\0");
}

TEST(ProcFigures, DefaultRoutes) {
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n";
  struct Case {
    const char* table;
    std::optional<std::string> expected;
  } cases[] = {
      {"eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", std::nullopt},
      {"eth0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "wlan0"},
      // A route that is down or rejects is no way out.
      {"eth0\t00000000\t0100A8C0\t0002\t0\t0\t1\t00000000\t0\t0\t0\n"
       "tun0\t00000000\t00000000\t0201\t0\t0\t2\t00000000\t0\t0\t0\n",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultRouteIn(header + c.table), c.expected) << c.table;

  const std::string zero(32, '0');
  const std::string v6 = zero + " 00 " + zero + " 00 " + zero +
                         " ffffffff 00000001 00000000 00200200 lo\n" + zero + " 00 " + zero +
                         " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00450003 "
                         "enp3s0\n" +
                         "20010db8000000000000000000000000 40 " + zero + " 00 " + zero +
                         " 00000001 00000001 00000000 00000001 wg0\n";
  // The route through wg0 has the lowest metric but leads only to a /64 (40 in hex), and the one
  // through lo rejects.
  EXPECT_EQ(defaultRoute6In(v6), "enp3s0");
  EXPECT_FALSE(defaultRoute6In(""));
}

TEST(SysFigures, CpuLists) {
  EXPECT_EQ(cpuListIn("0-3,8,10-11\n"), (std::vector<int>{0, 1, 2, 3, 8, 10, 11}));
  EXPECT_EQ(cpuListIn(""), std::vector<int>{});
  // A huge range is refused as well, not expanded into a hundred million entries.
  for (const char* bad : {"3-1", "a", "0-", "1,,2", "0-99999999"})
    EXPECT_FALSE(cpuListIn(bad)) << bad;
}

TEST(SysFigures, LevelsFromHybridCapacityAndUnevenLists) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    // Name, first processor, count. Capacities rank from the highest down: 1024 is processor 2,
    // 871 is processor 3, 446 is processors 0 and 1. A level must be one unbroken run, so 0-3,8-11
    // gives no levels at all.
    std::vector<CpuLevel> expected;
  } cases[] = {
      {"hybrid",
       {{"devices/cpu_core/cpus", "0-7\n"}, {"devices/cpu_atom/cpus", "8-15\n"}},
       {{"Performance", 0, 8}, {"Efficiency", 8, 8}}},
      {"capacity",
       {{"devices/system/cpu/cpu0/cpu_capacity", "446\n"},
        {"devices/system/cpu/cpu1/cpu_capacity", "446\n"},
        {"devices/system/cpu/cpu2/cpu_capacity", "1024\n"},
        {"devices/system/cpu/cpu3/cpu_capacity", "871\n"}},
       {{"Performance", 2, 1}, {"Efficiency", 3, 1}, {"Level 2", 0, 2}}},
      {"uneven", {{"devices/cpu_core/cpus", "0-3,8-11\n"}, {"devices/cpu_atom/cpus", "4-7\n"}}, {}},
      {"one capacity",
       {{"devices/system/cpu/cpu0/cpu_capacity", "1024\n"},
        {"devices/system/cpu/cpu1/cpu_capacity", "1024\n"}},
       {}},
  };
  for (const auto& c : cases) {
    test::TempFolder sys;
    for (const auto& [name, contents] : c.files) sys.write(name, contents);
    EXPECT_EQ(cpuLevels(sys.path()), c.expected) << c.name;
  }
}

TEST(SysFigures, LayoutNeedsLevelsCoveringEveryProcessor) {
  const std::vector<CpuLevel> hybrid = {{"Performance", 0, 8}, {"Efficiency", 8, 8}};
  EXPECT_EQ(cpuLayout(hybrid, 16), hybrid);
  EXPECT_EQ(cpuLayout(hybrid, 20), (std::vector<CpuLevel>{{"Cores", 0, 20}}));
  // The counts add up to 16, yet 4 to 7 are covered twice and 12 to 15 not at all, so a matching
  // sum is not enough.
  EXPECT_EQ(cpuLayout({{"A", 0, 8}, {"B", 4, 8}}, 16), (std::vector<CpuLevel>{{"Cores", 0, 16}}));
  EXPECT_EQ(cpuLayout({}, 4), (std::vector<CpuLevel>{{"Cores", 0, 4}}));
  EXPECT_TRUE(cpuLayout(hybrid, 0).empty());
}

TEST(SysFigures, RealMachineLevelsCoverItsProcessors) {
  const auto stat = procText("/proc", "stat");
  ASSERT_TRUE(stat);
  const int cpus = static_cast<int>(cpuTicksIn(*stat).size());
  ASSERT_GT(cpus, 0);
  int sum = 0;
  for (const auto& level : cpuLayout(cpuLevels(), cpus)) sum += level.count;
  EXPECT_EQ(sum, cpus);
}

}  // namespace
}  // namespace tessaranth
