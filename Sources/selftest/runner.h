#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "selftest/self_test.h"

namespace tessaranth {

// One step of the self-test's run: a group (or several groups sharing one callback) in its
// fixed place. `number` is the step's place in the product's order (1 to 15), so that a group
// added later goes in at its number; `pauses` are the fixed waits the step's cases make on
// purpose (the benchmark's budget for the run's wall time).
struct SelfTestStep {
  int number = 0;
  std::string name;                // the watchdog's and an escaping exception's label
  std::optional<GroupLine> group;  // the fixed number an escaping exception is reported under
  Duration pauses{};
  std::function<void(SelfTest&)> run;
};

// The whole of the `--selftest` mode: it owns the output and the step list, runs every step in
// order whatever the earlier ones reported, prints the summary and ends the process. Runs on the
// main thread before any run loop; a watchdog thread ends the process when one step runs too
// long, so a hung group can never hang the mode.
class Runner {
 public:
  static constexpr Duration kWatchdog = std::chrono::seconds(120);

  struct Options {
    SelfTest::Output output = SelfTest::standardOutput();
    std::optional<bool> showPasses;  // nothing: TESSARANTH_SELFTEST_ALL decides
    Duration watchdog = kWatchdog;
    // Called on the watchdog's thread after its line is printed; ends the process with status
    // 1 in the product. Tests hand in their own.
    std::function<void()> stuck;
  };

  // The product's steps, in their order.
  static std::vector<SelfTestStep> productSteps();
  // The fixed pauses of all product steps together.
  static Duration productPauses();

  explicit Runner(std::vector<SelfTestStep> steps = productSteps());
  Runner(std::vector<SelfTestStep> steps, Options options);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs every step and prints the summary; the exit status (0 or 1).
  int runSteps();
  // runSteps(), then flushes standard output and ends the process at once with the status: no
  // static destructor may race the threads the groups leave behind in the shared pool.
  [[noreturn]] void run();

  SelfTest& selfTest() { return test_; }

 private:
  void watch();

  std::vector<SelfTestStep> steps_;
  Options options_;
  SelfTest test_;

  // The watchdog's view of the step that runs now.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> running_;
  std::chrono::steady_clock::time_point since_;
  std::uint64_t generation_ = 0;
  bool finished_ = false;
  std::thread watchdog_;
};

}  // namespace tessaranth
