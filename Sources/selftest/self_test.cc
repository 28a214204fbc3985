/*
 * Counts the cases' results and writes their lines through one output; groups report through
 * callback(), which leads to record() and from there to print().
 */
#include "selftest/self_test.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tessaranth {

SelfTest::SelfTest(Output output, std::optional<bool> showPasses)
    : output_(std::move(output)),
      showPasses_(showPasses ? *showPasses
                             : showPassesFrom(std::getenv("TESSARANTH_SELFTEST_ALL"))) {}

SelfTest::Output SelfTest::standardOutput() {
  return [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  };
}

void SelfTest::record(bool ok, std::string_view label, int line) {
  if (ok) {
    ++passes_;
    if (showPasses_) print("ok " + std::string(label));
  } else {
    ++failures_;
    print("FAIL " + std::string(label) + " (line " + std::to_string(line) + ")");
  }
}

void SelfTest::skip(std::string_view label, std::string_view reason) {
  print("skip " + std::string(label) + " (" + std::string(reason) + ")");
}

Check SelfTest::callback(GroupLine group) {
  // The line number is fixed here, so all cases of a group share it. The callback holds `this` and
  // must not outlive the SelfTest.
  return [this, line = lineNumber(group)](bool ok, const std::string& label) {
    record(ok, label, line);
  };
}

void SelfTest::print(std::string_view line) {
  // The runner's watchdog prints from its own thread, so the lock keeps lines whole. The lock is
  // held during the output call, which therefore must not print again.
  std::lock_guard lock(outputMutex_);
  if (output_) output_(line);
}

std::string SelfTest::summary() const {
  return "selftest: " + std::to_string(passes_) + " passed, " + std::to_string(failures_) +
         " failed";
}

}  // namespace tessaranth
