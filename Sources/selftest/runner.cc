/*
 * Runs the self-test's steps one after another on the calling thread while a watchdog thread times
 * the step in progress. runSteps() publishes each step's name, start time and generation under
 * `mutex_`, signals `changed_` and runs the step with the lock released; watch() sleeps until that
 * step's deadline or the next signal. An exception that leaves a step becomes a failed case and
 * the next step still runs. The summary is printed only after the watchdog has been joined.
 */
#include "selftest/runner.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <utility>

#include "selftest/agent_context_self_test.h"
#include "selftest/apps_self_test.h"
#include "selftest/displays_self_test.h"
#include "selftest/region_self_test.h"
#include "selftest/scroll_smoother_self_test.h"
#include "selftest/system_stats_self_test.h"
#include "selftest/viewer_self_test.h"
#include "selftest/windows_self_test.h"

namespace tessaranth {
namespace {

// Seconds in their shortest form ("120", "0.5").
std::string secondsText(Duration duration) {
  const double value = std::chrono::duration<double>(duration).count();
  char buffer[32];
  // to_chars writes no terminator, so the string ends at `result.ptr`. The shortest form of a
  // double takes at most 24 characters, so it fits the buffer.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

// The lambdas capture nothing and get the SelfTest when they run, so the list can be built without
// one, as productPauses() does. A step's group is the number an escaped exception is reported
// under; without one it goes through check().
std::vector<SelfTestStep> Runner::productSteps() {
  // The product's order, by step number.
  std::vector<SelfTestStep> steps;
  steps.push_back({1, "wire", std::nullopt, {}, [](SelfTest& test) { test.wire(); }});
  steps.push_back({2, "annexB", std::nullopt, {}, [](SelfTest& test) { test.annexB(); }});
  steps.push_back({3, "scroll", std::nullopt, {}, [](SelfTest& test) { test.scroll(); }});
  steps.push_back({4, "keys", std::nullopt, {}, [](SelfTest& test) { test.keys(); }});
  steps.push_back({5, "layout", std::nullopt, {}, [](SelfTest& test) { test.layout(); }});
  steps.push_back({6, "apps", GroupLine::apps, {}, [](SelfTest& test) {
                     const Check check = test.callback(GroupLine::apps);
                     AppsSelfTest::wire(check);
                     AppsSelfTest::keys(check);
                     AppsSelfTest::order(check);
                     AppsSelfTest::scan(check, {}, ReportLines::of(test).print);
                     AppsSelfTest::real(
                         check, [&test](const std::string& line) { test.print(line); },
                         [&test](const std::string& label, const std::string& reason) {
                           test.skip(label, reason);
                         });
                   }});
  steps.push_back({7, "windows", GroupLine::windows, {}, [](SelfTest& test) {
                     WindowsSelfTest::run(test.callback(GroupLine::windows),
                                          [&test](const std::string& line) { test.print(line); });
                   }});
  steps.push_back(
      {8, "statistics", GroupLine::statistics, SystemStatsSelfTest::kPauses, [](SelfTest& test) {
         const Check check = test.callback(GroupLine::statistics);
         const auto print = [&test](std::string_view line) { test.print(line); };
         SystemStatsSelfTest::math(check);
         SystemStatsSelfTest::layout(check);
         SystemStatsSelfTest::wire(check);
         SystemStatsSelfTest::sensorMath(check);
         SystemStatsSelfTest::real(check, SystemStatsSelfTest::LiveParts::system(print));
         SystemStatsSelfTest::sensors(
             check, SystemStatsSelfTest::SensorParts::system(
                        print, [&test](std::string_view label, std::string_view reason) {
                          test.skip(label, reason);
                        }));
       }});
  steps.push_back({9, "files", std::nullopt, {}, [](SelfTest& test) { test.files(); }});
  steps.push_back({10, "viewer", GroupLine::viewer, ViewerSelfTest::kPauses, [](SelfTest& test) {
                     const Check check = test.callback(GroupLine::viewer);
                     ViewerSelfTest::messages(check);
                     ViewerSelfTest::keys(check);
                     ViewerSelfTest::chord(check);
                     ViewerSelfTest::phases(check);
                     ViewerSelfTest::picture(check);
                     ViewerSelfTest::pairingInput(check);
                     ViewerSelfTest::systems(check);
                     ViewerSelfTest::info(check);
                     ViewerSelfTest::audio(check);
                     ViewerSelfTest::handshake(check, ViewerSelfTest::testHost(),
                                               ReportLines::of(test).print);
                   }});
  steps.push_back({11, "regions", GroupLine::regions, {}, [](SelfTest& test) {
                     const Check check = test.callback(GroupLine::regions);
                     RegionSelfTest::wire(check);
                     RegionSelfTest::planner(check);
                     RegionSelfTest::bigger(check);
                     RegionSelfTest::keeping(check);
                     RegionSelfTest::cropper(check, ReportLines::of(test));
                   }});
  steps.push_back({12, "displays", GroupLine::displays, {}, [](SelfTest& test) {
                     const Check check = test.callback(GroupLine::displays);
                     DisplaysSelfTest::wire(check);
                     DisplaysSelfTest::geometry(check);
                     DisplaysSelfTest::choices(check);
                     DisplaysSelfTest::thisComputer(check, ReportLines::of(test));
                   }});
  steps.push_back({13, "agents", GroupLine::agents, {}, [](SelfTest& test) {
                     AgentContextSelfTest::all(test.callback(GroupLine::agents),
                                               ReportLines::of(test).print);
                   }});
  steps.push_back({14, "scroll smoother", GroupLine::scrollSmoother,
                   ScrollSmootherSelfTest::kPauses, [](SelfTest& test) {
                     ScrollSmootherSelfTest::run(test.callback(GroupLine::scrollSmoother));
                   }});
  steps.push_back({15, "video", std::nullopt, {}, [](SelfTest& test) {
                     test.decodeRoundTrip(VideoCodec::h264);
                     test.decodeRoundTrip(VideoCodec::hevc);
                     test.quickSwitch();
                   }});
  return steps;
}

// Builds the list only to add up its pauses; no step runs, and those given `{}` add zero.
Duration Runner::productPauses() {
  Duration total{};
  for (const SelfTestStep& step : productSteps()) total += step.pauses;
  return total;
}

Runner::Runner(std::vector<SelfTestStep> steps) : Runner(std::move(steps), Options{}) {}

// `test_` is built from `options_`, not from the parameter, which has been moved from by then.
// This relies on `options_` being declared before `test_` in the class.
Runner::Runner(std::vector<SelfTestStep> steps, Options options)
    : steps_(std::move(steps)),
      options_(std::move(options)),
      test_(options_.output, options_.showPasses) {}

Runner::~Runner() {
  {
    // Matters when runSteps() was left by an exception: the watchdog is then still joinable, and
    // destroying a joinable std::thread terminates the process.
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

int Runner::runSteps() {
  {
    // An earlier run leaves this true, and a new watchdog would then return at once, so it is
    // cleared before the thread starts.
    std::lock_guard lock(mutex_);
    finished_ = false;
  }
  if (!watchdog_.joinable()) watchdog_ = std::thread([this] { watch(); });
  for (const SelfTestStep& step : steps_) {
    {
      // The three change together under the lock, so the watchdog never pairs one step's name with
      // another's start time.
      std::lock_guard lock(mutex_);
      running_ = step.name;
      since_ = std::chrono::steady_clock::now();
      ++generation_;
    }
    changed_.notify_all();
    // The groups catch per case; this only keeps a fault outside any case from ending the run.
    std::optional<std::string> escaped;
    try {
      // Called without `mutex_`, so the watchdog can still take the lock while a step hangs. A
      // step with an empty function counts as run.
      if (step.run) step.run(test_);
    } catch (const std::exception& error) {
      escaped = error.what();
    } catch (...) {
      escaped = "unknown exception";
    }
    if (escaped) {
      // For example, "files" throwing a runtime_error("disk") fails as "files: stopped by an
      // exception (disk)".
      const std::string label = step.name + ": stopped by an exception (" + *escaped + ")";
      if (step.group) {
        test_.record(false, label, lineNumber(*step.group));
      } else {
        test_.check(false, label);
      }
    }
  }
  {
    // Without this and the signal after it, the watchdog would sleep on to the last step's
    // deadline and hold up the join.
    std::lock_guard lock(mutex_);
    running_.reset();
    finished_ = true;
  }
  changed_.notify_all();
  watchdog_.join();
  test_.print(test_.summary());
  return test_.status();
}

void Runner::run() {
  const int status = runSteps();
  // _exit does not flush stdio, so lines still buffered, as when the output is a pipe, would be
  // lost.
  std::fflush(stdout);
  ::_exit(status);
}

void Runner::watch() {
  std::unique_lock lock(mutex_);
  while (!finished_) {
    // True only between the thread's start and the first step; there is no deadline to wait for
    // yet.
    if (!running_) {
      changed_.wait(lock);
      continue;
    }
    // Tells a new step from a spurious wake-up. With a 120 s limit, a step begun at 10 s is due at
    // 130 s; if the next begins at 40 s, the generation differs, the wait ends and the loop takes
    // 160 s instead. A false result means the same step is still running at its deadline.
    const std::uint64_t generation = generation_;
    const auto deadline =
        since_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.watchdog);
    if (changed_.wait_until(lock, deadline,
                            [&] { return finished_ || generation_ != generation; })) {
      continue;
    }
    // Copied under the lock, since the stepping thread may replace `running_` once it is released.
    // It is released before the handler runs, so that thread can still move on if the handler
    // returns; later steps then go unwatched.
    const std::string name = *running_;
    lock.unlock();
    test_.print("FAIL " + name + ": still running after " + secondsText(options_.watchdog) + " s");
    if (options_.stuck) {
      options_.stuck();
    } else {
      std::fflush(stdout);
      ::_exit(1);
    }
    return;
  }
}

}  // namespace tessaranth
