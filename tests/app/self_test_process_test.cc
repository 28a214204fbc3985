// `--selftest` as the real program runs it: the verdict, the passes on request, and the display
// helper's precedence.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "stream/display_helper.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

// Runs the real program in child processes and judges it by its printed lines and exit status.
// selfTest prepares the environment and collects a whole self-test run; the tests then pass the
// lines through realFailures, which drops the failures excused by a list file, and check the last
// line with isSummary. A run whose process could not start has no lines and no status, so the
// tests check for lines before they look at the last one. The display helper test bypasses
// selfTest and reads just the first line.
struct SelfTestRun {
  std::vector<std::string> lines;
  std::optional<int> status;
};

SelfTestRun selfTest(bool showPasses) {
  TempFolder home("tessaranth-selftest-home");
  // The -u options remove inherited values, so the shell that starts the tests cannot turn on
  // passes or verbose output. The temporary home is declared before the process and so outlives
  // it.
  std::vector<std::string> argv = {"/usr/bin/env",
                                   "-u",
                                   "TESSARANTH_SELFTEST_ALL",
                                   "-u",
                                   "TESSARANTH_VERBOSE",
                                   "-u",
                                   "WAYLAND_DISPLAY",
                                   "DISPLAY=" + testDisplay(),
                                   "TESSARANTH_HOME=" + home.path().string()};
  // The variable is defined but empty, which is the case under test. It has to come before the
  // executable, because env reads assignments only ahead of the command.
  if (showPasses) argv.push_back("TESSARANTH_SELFTEST_ALL=");
  argv.push_back(TESSARANTH_EXECUTABLE);
  argv.push_back("--selftest");
  auto process = ChildProcess::spawn(argv);
  SelfTestRun run;
  if (!process) return run;
  // The runner's own watchdog ends a stuck group well within this.
  while (auto line = process->readLine(std::chrono::seconds(150))) run.lines.push_back(*line);
  run.status = process->waitForExit(std::chrono::seconds(10));
  return run;
}

// The labels that may fail under test conditions (real-time cases).
std::set<std::string> timingLabels() {
  const char* source = std::getenv("TESSARANTH_SOURCE_DIR");
  std::set<std::string> labels;
  // With no source folder, or a list that cannot be opened, nothing is excused and each FAIL line
  // counts as real.
  if (!source) return labels;
  std::ifstream file(std::string(source) + "/tests/app/selftest_timing_labels.txt");
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line[0] != '#') labels.insert(line);
  }
  return labels;
}

// The FAIL lines that are not excused.
std::vector<std::string> realFailures(const std::vector<std::string>& lines) {
  const std::set<std::string> excused = timingLabels();
  std::vector<std::string> failures;
  for (const std::string& line : lines) {
    if (!line.starts_with("FAIL ")) continue;
    // "FAIL <label> (line N)"
    const std::string label = line.substr(5, line.rfind(" (line ") - 5);
    // A listed label ending in "*" stands for every label that begins with the text before it
    // (labels that show a measured value).
    const bool listed = std::any_of(excused.begin(), excused.end(), [&label](const std::string& e) {
      // With an entry "took *" the text compared is "took ", so "took 12 ms" is excused. An entry
      // without the asterisk must match the whole label.
      return e == label ||
             (e.ends_with('*') && label.starts_with(std::string_view(e).substr(0, e.size() - 1)));
    });
    if (!listed) failures.push_back(line);
  }
  return failures;
}

// Checks only the shape, as in "selftest: 12 passed, 0 failed"; a summary that counts failures is
// accepted too, since excused ones may occur.
bool isSummary(const std::string& line) {
  return line.starts_with("selftest: ") && line.ends_with(" failed") &&
         line.find(" passed, ") != std::string::npos;
}

TEST(SelfTestProcessTest, PassesAndEndsWithTheSummary) {
  const SelfTestRun run = selfTest(false);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(realFailures(run.lines), std::vector<std::string>{});
  EXPECT_TRUE(isSummary(run.lines.back())) << run.lines.back();
  for (const std::string& line : run.lines) EXPECT_FALSE(line.starts_with("ok ")) << line;
  // The apps and windows groups' report and skip lines; the plain X server has no window manager.
  const auto printed = [&](const std::string& wanted) {
    return std::find(run.lines.begin(), run.lines.end(), wanted) != run.lines.end();
  };
  EXPECT_TRUE(printed("selftest: window server Spaces not readable, window focus not available"));
  EXPECT_TRUE(printed("skip apps: the real scan finds Safari (no Safari on Linux)"));
  EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [](const std::string& line) {
    long apps = 0;
    long ms = 0;
    char end = 0;
    // sscanf does not report whether text after its last conversion matched. Reading the "s" of
    // "ms" as a character makes the result 3 only if everything before it matched, and ends_with
    // settles the rest.
    return std::sscanf(line.c_str(), "selftest: %ld installed apps on this Mac, scanned in %ld m%c",
                       &apps, &ms, &end) == 3 &&
           line.ends_with(" ms");
  }));
  ASSERT_TRUE(run.status);
  ASSERT_TRUE(WIFEXITED(*run.status));
  // Excused failures still make the program exit with 1, so the expected status follows from the
  // summary. The comma and space keep "10 failed" from passing for "0 failed".
  const bool anyFailure = run.lines.back().find(", 0 failed") == std::string::npos;
  EXPECT_EQ(WEXITSTATUS(*run.status), anyFailure ? 1 : 0);
}

TEST(SelfTestProcessTest, AnEmptyVariablePrintsThePassesInOrder) {
  const SelfTestRun run = selfTest(true);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(realFailures(run.lines), std::vector<std::string>{});
  EXPECT_TRUE(isSummary(run.lines.back())) << run.lines.back();
  // The viewer group's lists, in the order of the run.
  const std::vector<std::string> inOrder = {"ok chord: arming",
                                            "ok chord: ⌃⌥⌘ let go one by one fires",
                                            "ok scroll phases",
                                            "ok gesture phases",
                                            "ok picture: pillarboxed",
                                            "ok handshake: pairing verified (ok)",
                                            "ok handshake: a different Mac is refused"};
  // Index of the next wanted line. Other lines may come in between, but a wanted line that comes
  // too early is passed over, so the index stops short and the message names the first one not
  // found in its turn.
  std::size_t at = 0;
  for (const std::string& line : run.lines) {
    if (at < inOrder.size() && line == inOrder[at]) ++at;
  }
  EXPECT_EQ(at, inOrder.size()) << "missing or out of order: "
                                << (at < inOrder.size() ? inOrder[at] : "");
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                      "ok windows: picture 560 px wide, shape kept ((width: 560, height: 351))"),
            run.lines.end());
  // Every counted case printed one line.
  std::size_t printed = 0;
  for (const std::string& line : run.lines) {
    if (line.starts_with("ok ") || line.starts_with("FAIL ")) ++printed;
  }
  long passed = 0;
  long failed = 0;
  ASSERT_EQ(
      std::sscanf(run.lines.back().c_str(), "selftest: %ld passed, %ld failed", &passed, &failed),
      2);
  // Excused FAIL lines are included on both sides; lines starting with "skip" are not counted.
  EXPECT_EQ(static_cast<long>(printed), passed + failed);
}

TEST(SelfTestProcessTest, TheDisplayHelperWins) {
  // Both argument orders are tried, so the precedence cannot depend on which option comes first.
  for (const auto& order : std::vector<std::vector<std::string>>{
           {"--selftest", "--display-helper", "1", "10", "20", "640x480"},
           {"--display-helper", "1", "10", "20", "640x480", "--selftest"}}) {
    std::vector<std::string> argv = {
        "/usr/bin/env", std::string(DisplayHelper::kFakeVariable) + "=", TESSARANTH_EXECUTABLE};
    argv.insert(argv.end(), order.begin(), order.end());
    auto process = ChildProcess::spawn(argv);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->readLine(std::chrono::seconds(30)), "READY 77");
    // Ends this helper before the next order starts another.
    process->stop();
  }
}

}  // namespace
}  // namespace tessaranth::test
