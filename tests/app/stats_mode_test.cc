// `--stats`: the count it reads from the command line, and the real program's dump without a
// display and on the test X server.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line_modes.h"
#include "app/host_stats.h"
#include "stats/system_stats_wire.h"
#include "support/child_process.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

// Puts a program name in front, as a real command line has one, so the cases below list only what
// follows it. The vector is taken by value because it is changed and then moved on.
std::optional<std::int64_t> count(std::vector<std::string> elements) {
  elements.insert(elements.begin(), "tessaranth");
  return statsCount(EntryArguments(std::move(elements)));
}

TEST(StatsCountTest, TheNextElementAsANumberElseTwo) {
  EXPECT_EQ(count({}), std::nullopt);
  // An element must match as a whole: one that merely begins with the same letters does not ask
  // for the dump.
  EXPECT_EQ(count({"--statistics"}), std::nullopt);
  EXPECT_EQ(count({"--stats"}), 2);
  EXPECT_EQ(count({"--stats", "abc"}), 2);
  // Text that does not parse counts as no number at all: a leading space is refused, and so is a
  // value too large for 64 bits.
  EXPECT_EQ(count({"--stats", " 3"}), 2);
  EXPECT_EQ(count({"--stats", "99999999999999999999"}), 2);
  EXPECT_EQ(count({"--stats", "5"}), 5);
  EXPECT_EQ(count({"--stats", "+5"}), 5);
  // Zero and negative numbers come through unchanged here; the dump itself still prints one sample
  // for them, as the cases of DumpsWithoutADisplayAndOnTheTestServer expect.
  EXPECT_EQ(count({"--stats", "0"}), 0);
  EXPECT_EQ(count({"--stats", "-5"}), -5);
  // The first "--stats" decides, and a later one is not looked at.
  EXPECT_EQ(count({"x", "--stats", "1", "--stats", "7"}), 1);
}

TEST(StreamInfoForTest, NoControllerMeansNoStream) {
  const SystemStatsService::Peer peer{"id", "10.0.0.2", true, {}};
  EXPECT_EQ(streamInfoFor(peer, std::weak_ptr<HostController>()), (JsonValue{{"on", false}}));
}

// Found from the running test's own path, two levels up: /b/tests/some_test gives /b/tessaranth.
std::string executable() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
          "tessaranth")
      .string();
}

struct DumpRun {
  std::vector<std::string> arguments;
  // How many samples the dump should print, which is not always the number in the arguments.
  int samples;
  std::optional<ChildProcess> process;
};

// What one dump printed: its samples, checked line by line as they come.
void checkDump(DumpRun& run, const std::optional<JsonValue>& display) {
  SCOPED_TRACE(testing::PrintToString(run.arguments));
  ASSERT_TRUE(run.process);
  std::vector<std::string> lines;
  while (auto line = run.process->readLine(std::chrono::seconds(60))) lines.push_back(*line);
  const auto status = run.process->waitForExit(std::chrono::seconds(10));
  // A failed ASSERT returns from this function only, so the caller still checks the runs that
  // remain.
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

  // The index of the next unread line. Each sample is a "// sample" line followed by indented
  // JSON, and two closing lines come after the last.
  std::size_t at = 0;
  for (int i = 1; i <= run.samples; ++i) {
    ASSERT_LT(at, lines.size());
    int number = 0;
    unsigned long long bytes = 0;
    ASSERT_EQ(std::sscanf(lines[at].c_str(), "// sample %d, %llu bytes", &number, &bytes), 2)
        << lines[at];
    EXPECT_EQ(number, i);
    std::string pretty;
    // Steps past the header, then gathers lines up to the next one starting with "//", where the
    // following round or the closing checks begin.
    for (++at; at < lines.size() && !lines[at].starts_with("//"); ++at) pretty += lines[at] + "\n";
    const auto sample = parseJson(bytesOf(pretty));
    ASSERT_TRUE(sample) << pretty;
    // The header gives the size of the compact encoding, not of the text printed, so the sample is
    // encoded again to compare.
    EXPECT_EQ(SystemStatsWire::encode(*sample, false).size(), bytes) << "the compact size";
    EXPECT_EQ((*sample)["v"], 2);
    EXPECT_EQ((*sample)["mac"]["name"], "Stats Test");
    EXPECT_FALSE(sample->contains("stream"));
    for (const char* key : {"cpu", "mac", "memory", "power", "top"}) {
      EXPECT_TRUE(sample->contains(key)) << key;
    }
    if (display) {
      EXPECT_EQ((*sample)["mac"]["display"], *display);
    } else {
      EXPECT_FALSE((*sample)["mac"].contains("display"));
    }
  }
  // Exactly two lines must be left, which also makes reading at and at + 1 below sound.
  ASSERT_EQ(lines.size(), at + 2);
  EXPECT_TRUE(lines[at].starts_with("// sensors: ")) << lines[at];
  // The timings cover one sample more than is printed: "--stats 1" prints one and reports "over 2
  // samples".
  const std::string prefix =
      "// ms per part over " + std::to_string(run.samples + 1) + " samples (wall/cpu): ";
  ASSERT_TRUE(lines[at + 1].starts_with(prefix)) << lines[at + 1];
  for (const char* name :
       {"mac", "processes", "cpu", "gpu", "memory", "sensors", "power", "disk", "net"}) {
    EXPECT_NE(lines[at + 1].find(std::string(name) + " "), std::string::npos) << name;
  }
}

TEST(StatsModeTest, DumpsWithoutADisplayAndOnTheTestServer) {
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {{{"--stats"}, 2},
                                                                       {{"--stats", "1"}, 1},
                                                                       {{"--stats", "0"}, 1},
                                                                       {{"--stats", "-5"}, 1},
                                                                       {{"--stats", "abc"}, 2}};
  const std::string display = testDisplay();
  for (const bool withDisplay : {false, true}) {
    // The runs sleep for most of their time: they run side by side.
    std::vector<DumpRun> runs;
    for (const auto& [arguments, samples] : cases) {
      std::vector<std::string> argv = {"/usr/bin/env",
                                       "-u",
                                       "TESSARANTH_VERBOSE",
                                       "-u",
                                       "WAYLAND_DISPLAY",
                                       "-u",
                                       "XDG_SESSION_TYPE",
                                       "-u",
                                       "DISPLAY",
                                       "TESSARANTH_NAME=Stats Test"};
      // env applies its -u options before its assignments, so this sets DISPLAY again after the
      // removal above.
      if (withDisplay) argv.push_back("DISPLAY=" + display);
      argv.push_back(executable());
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      // Spawned here but read only once all five have started, so their sleeping times overlap.
      runs.push_back({arguments, samples, ChildProcess::spawn(argv)});
    }
    // Without a display the expected value is empty, and checkDump then requires the key to be
    // absent.
    const std::optional<JsonValue> size =
        withDisplay ? std::optional<JsonValue>(JsonValue{{"h", 1080}, {"w", 1920}}) : std::nullopt;
    for (DumpRun& run : runs) checkDump(run, size);
  }
}

}  // namespace
}  // namespace tessaranth::test
