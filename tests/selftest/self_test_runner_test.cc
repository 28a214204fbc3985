// The runner: what it prints for passes, failures, skips and exceptions, the numbers that tell
// the groups apart, the environment switch and the watchdog.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "selftest/runner.h"

namespace tessaranth::test {
namespace {

// Drives the self-test runner with small made-up steps and compares the text it prints, its status
// and its counts. A Lines object collects the output through a callback that points back at it,
// options() puts that callback into the runner's settings, and steps() supplies six checks in four
// steps. Because the callback holds the object's address, Lines has to be declared before the
// Runner or SelfTest that writes to it and must stay in place meanwhile. Other tests build their
// own steps for skips, exceptions and the watchdog, and the last one inspects the real step list
// without running it.
struct Lines {
  std::vector<std::string> lines;
  SelfTest::Output output() {
    // Copies the text, since the view is only good for as long as the caller keeps its buffer.
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

// Settings not named here, such as the watchdog's limit, keep their defaults; a test that needs
// other values changes the returned copy.
Runner::Options options(Lines& lines, bool showPasses) {
  Runner::Options result;
  result.output = lines.output();
  result.showPasses = showPasses;
  return result;
}

// Two groups outside SelfTest (viewer and apps) and one of SelfTest's own checks.
std::vector<SelfTestStep> steps(bool viewerFails, int& ownLine) {
  std::vector<SelfTestStep> list;
  list.push_back({1, "own", std::nullopt, {}, [&ownLine](SelfTest& test) {
                    // The check has to stay directly below this statement, or the recorded number
                    // no longer matches the place of the call. ownLine is held by reference, so it
                    // must live until the run is over.
                    ownLine = __LINE__ + 1;
                    test.check(true, "own: one");
                  }});
  list.push_back({6, "apps", GroupLine::apps, {}, [](SelfTest& test) {
                    // callback() ties the group's number to the check, so a failure shows that
                    // number and not the place of the call.
                    const Check check = test.callback(GroupLine::apps);
                    check(true, "apps: one");
                    check(true, "apps: two");
                  }});
  list.push_back({10, "viewer", GroupLine::viewer, {}, [viewerFails](SelfTest& test) {
                    const Check check = test.callback(GroupLine::viewer);
                    check(!viewerFails, "viewer: one");
                    check(true, "viewer: two");
                  }});
  list.push_back({11, "regions", GroupLine::regions, {}, [](SelfTest& test) {
                    test.callback(GroupLine::regions)(true, "regions: one");
                  }});
  return list;
}

TEST(SelfTestRunnerTest, PrintsWhatTheCasesSay) {
  struct Case {
    const char* name;
    bool showPasses;
    bool viewerFails;
    std::vector<std::string> lines;
    int status;
  };
  // Each case runs six checks: 1 own, 2 apps, 2 viewer and 1 regions. With viewerFails the first
  // viewer check fails, which leaves 5 passed and 1 failed and makes the status 1, whether or not
  // passes are shown.
  const std::vector<Case> cases = {
      {"all pass: only the summary", false, false, {"selftest: 6 passed, 0 failed"}, 0},
      {"passes shown, in the order of the run",
       true,
       false,
       {"ok own: one", "ok apps: one", "ok apps: two", "ok viewer: one", "ok viewer: two",
        "ok regions: one", "selftest: 6 passed, 0 failed"},
       0},
      {"a failure carries its group's number; later groups run; unprinted passes count",
       false,
       true,
       {"FAIL viewer: one (line 23)", "selftest: 5 passed, 1 failed"},
       1},
      {"a failure among shown passes",
       true,
       true,
       {"ok own: one", "ok apps: one", "ok apps: two", "FAIL viewer: one (line 23)",
        "ok viewer: two", "ok regions: one", "selftest: 5 passed, 1 failed"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines;
    int ownLine = 0;
    Runner runner(steps(c.viewerFails, ownLine), options(lines, c.showPasses));
    EXPECT_EQ(runner.runSteps(), c.status);
    EXPECT_EQ(lines.lines, c.lines);
    // This sum comes from the counters and not from the printed text, so it also covers the passes
    // that were hidden.
    EXPECT_EQ(runner.selfTest().passes() + runner.selfTest().failures(), 6);
  }
}

TEST(SelfTestRunnerTest, OwnChecksPrintTheirSourceLine) {
  Lines lines;
  int line = 0;
  Runner runner({{1,
                  "own",
                  std::nullopt,
                  {},
                  [&line](SelfTest& test) {
                    line = __LINE__ + 1;
                    test.check(false, "own: broken");
                  }}},
                options(lines, false));
  EXPECT_EQ(runner.runSteps(), 1);
  // The step sets the number while it runs, so the expected text can only be put together after
  // runSteps() has returned.
  EXPECT_EQ(lines.lines,
            (std::vector<std::string>{"FAIL own: broken (line " + std::to_string(line) + ")",
                                      "selftest: 0 passed, 1 failed"}));
}

TEST(SelfTestRunnerTest, EveryGroupHasItsOwnNumber) {
  // These numbers appear in printed failures, and other tests here spell them out (23 for viewer,
  // 24 for regions), so a renumbered group has to be changed there too.
  const std::vector<std::pair<GroupLine, int>> expected = {
      {GroupLine::apps, 19},   {GroupLine::windows, 20},       {GroupLine::statistics, 21},
      {GroupLine::viewer, 23}, {GroupLine::regions, 24},       {GroupLine::displays, 25},
      {GroupLine::agents, 26}, {GroupLine::scrollSmoother, 27}};
  for (const auto& [group, number] : expected) {
    Lines lines;
    SelfTest test(lines.output(), false);
    // A failing check is used because it prints even with passes hidden.
    test.callback(group)(false, "x");
    EXPECT_EQ(lines.lines,
              std::vector<std::string>{"FAIL x (line " + std::to_string(number) + ")"});
    EXPECT_FALSE(groupName(group).empty());
  }
}

TEST(SelfTestRunnerTest, ASkipIsPrintedAndCountsNeitherWay) {
  // The skip is printed in both modes, while the pass beside it shows only with showPasses. The
  // summary says 1 passed either way, and a skip leaves the status at 0.
  for (const bool showPasses : {false, true}) {
    Lines lines;
    Runner runner({{1,
                    "own",
                    std::nullopt,
                    {},
                    [](SelfTest& test) {
                      test.skip("displays: this computer", "no display");
                      test.check(true, "displays: wire");
                    }}},
                  options(lines, showPasses));
    EXPECT_EQ(runner.runSteps(), 0);
    std::vector<std::string> expected = {"skip displays: this computer (no display)"};
    if (showPasses) expected.push_back("ok displays: wire");
    expected.push_back("selftest: 1 passed, 0 failed");
    EXPECT_EQ(lines.lines, expected);
  }
}

TEST(SelfTestRunnerTest, AThrowingCaseFailsOnlyItself) {
  Lines lines;
  Runner runner(
      {{10,
        "viewer",
        GroupLine::viewer,
        {},
        [](SelfTest& test) {
          const Check check = test.callback(GroupLine::viewer);
          // outcomeOf() turns the exception into a failed outcome before check() is called, so the
          // step goes on to its next case. The return type is spelled out because a lambda that
          // only throws would otherwise return void.
          check(outcomeOf([]() -> bool { throw std::runtime_error("broken"); }), "viewer: throws");
          check(outcomeOf([] { return true; }), "viewer: after it");
        }},
       {11,
        "regions",
        GroupLine::regions,
        {},
        [](SelfTest& test) {
          test.callback(GroupLine::regions)(true, "regions: before");
          // Thrown outside outcomeOf(), this leaves the step itself. The runner adds one failure
          // with the group's name, the exception's text and the number 24, keeps the pass recorded
          // before it and moves on to displays, which gives 3 passed and 2 failed.
          throw std::runtime_error("outside any case");
        }},
       {12,
        "displays",
        GroupLine::displays,
        {},
        [](SelfTest& test) { test.callback(GroupLine::displays)(true, "displays: still run"); }}},
      options(lines, true));
  EXPECT_EQ(runner.runSteps(), 1);
  EXPECT_EQ(lines.lines,
            (std::vector<std::string>{
                "FAIL viewer: throws (line 23)", "ok viewer: after it", "ok regions: before",
                "FAIL regions: stopped by an exception (outside any case) (line 24)",
                "ok displays: still run", "selftest: 3 passed, 2 failed"}));
}

TEST(SelfTestRunnerTest, TheEnvironmentVariableShowsPassesWhateverItsValue) {
  EXPECT_FALSE(SelfTest::showPassesFrom(nullptr));
  EXPECT_TRUE(SelfTest::showPassesFrom(""));
  EXPECT_TRUE(SelfTest::showPassesFrom("0"));

  ::setenv("TESSARANTH_SELFTEST_ALL", "", 1);
  Lines shown;
  // The constructor without a showPasses argument takes the setting from the environment at once.
  // The variable is gone again before the checks below, and they still print.
  SelfTest withVariable(shown.output());
  ::unsetenv("TESSARANTH_SELFTEST_ALL");
  withVariable.check(true, "a");
  withVariable.check(true, "b");
  EXPECT_EQ(shown.lines, (std::vector<std::string>{"ok a", "ok b"}));

  Lines hidden;
  SelfTest without(hidden.output());
  without.check(true, "a");
  EXPECT_TRUE(hidden.lines.empty());
  // A hidden pass is counted all the same.
  EXPECT_EQ(without.passes(), 1);
}

TEST(SelfTestRunnerTest, TheWatchdogEndsAStepThatRunsTooLong) {
  Lines lines;
  std::promise<void> stuck;
  std::future<void> stuckSeen = stuck.get_future();
  Runner::Options opts = options(lines, false);
  opts.watchdog = std::chrono::milliseconds(50);
  // The step is blocked in wait_for() when this is called, so the call comes from another thread.
  // It may happen only once, since a second set_value() on the same promise throws.
  opts.stuck = [&stuck] { stuck.set_value(); };
  bool watchdogFired = false;
  Runner runner({{14,
                  "scroll smoother",
                  GroupLine::scrollSmoother,
                  {},
                  [&](SelfTest&) {
                    // Hangs until the watchdog speaks (bounded, so a broken watchdog fails).
                    watchdogFired =
                        stuckSeen.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
                  }}},
                opts);
  runner.runSteps();
  EXPECT_TRUE(watchdogFired);
  ASSERT_FALSE(lines.lines.empty());
  // Only the first line is compared, as the runner can print more once the step has returned. The
  // limit of 50 ms is shown in seconds, as 0.05.
  EXPECT_EQ(lines.lines.front(), "FAIL scroll smoother: still running after 0.05 s");
}

TEST(SelfTestRunnerTest, TheProductStepsAreInTheirOrder) {
  const std::vector<SelfTestStep> steps = Runner::productSteps();
  // An empty list would pass both loops without checking anything.
  ASSERT_FALSE(steps.empty());
  for (std::size_t i = 1; i < steps.size(); ++i) {
    // Strictly less, so two steps with the same number fail as well.
    EXPECT_LT(steps[i - 1].number, steps[i].number) << steps[i].name;
  }
  for (const SelfTestStep& step : steps) {
    EXPECT_TRUE(step.run) << step.name;
    // A step without a group has no group name to compare with.
    if (step.group) {
      EXPECT_EQ(groupName(*step.group), step.name);
    }
  }
}

}  // namespace
}  // namespace tessaranth::test
