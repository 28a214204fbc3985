// The `--selftest` mode's wall time: the real program run three times on the private X server,
// each run timed from start to exit. Prints `latency selftest-wall <median ms> <p95 ms>` beside
// `latency selftest-pauses <ms> <ms>`, the fixed waits the groups make on purpose. Goal: the
// median at most the pauses plus 3 s, and every run passing. A missed goal or a check that did not
// pass (the scroll checks time the machine itself, which a loaded machine can fail) is a "note:"
// line; the bench fails only when the program did not run to its end.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "report.h"
#include "selftest/runner.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_display.h"

namespace tessaranth::bench {
namespace {

constexpr int kRuns = 3;
constexpr double kAllowanceMs = 3000;

}  // namespace
}  // namespace tessaranth::bench

int main() {
  using namespace tessaranth;
  using namespace tessaranth::bench;
  const std::string display = test::testDisplay();
  std::vector<double> wall;
  int status = 0;
  for (int i = 0; i < kRuns; ++i) {
    test::TempFolder home("tessaranth-bench-selftest");
    const auto start = std::chrono::steady_clock::now();
    auto process = test::ChildProcess::spawn({"/usr/bin/env", "-u", "TESSARANTH_SELFTEST_ALL", "-u",
                                              "TESSARANTH_VERBOSE", "DISPLAY=" + display,
                                              "TESSARANTH_HOME=" + home.path().string(),
                                              TESSARANTH_EXECUTABLE, "--selftest"});
    if (!process) {
      std::fprintf(stderr, "selftest: the program did not start\n");
      return 1;
    }
    std::string last;
    while (auto line = process->readLine(std::chrono::seconds(150))) {
      if (line->starts_with("FAIL "))
        std::printf("note: selftest run %d: %s\n", i + 1, line->c_str());
      last = *line;
    }
    const auto exit = process->waitForExit(std::chrono::seconds(10));
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (!exit || !WIFEXITED(*exit)) {
      std::fprintf(stderr, "selftest: run %d did not end by itself (%s): %s\n", i + 1,
                   exit ? "killed by a signal" : "still running", last.c_str());
      status = 1;
    } else if (WEXITSTATUS(*exit) != 0) {
      std::printf("note: selftest run %d did not pass: %s\n", i + 1, last.c_str());
    }
  }
  const double pauses = std::chrono::duration<double, std::milli>(Runner::productPauses()).count();
  printLatency("selftest-wall", wall);
  printLatency("selftest-pauses", {pauses});
  if (median(wall) > pauses + kAllowanceMs) {
    std::printf("note: selftest-wall median %.0f ms is above the goal of %.0f ms\n", median(wall),
                pauses + kAllowanceMs);
  }
  return status;
}
