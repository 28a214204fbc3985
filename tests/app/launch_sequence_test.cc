/*
 * Checks the start of the program in two halves. LaunchPlan::make turns what a start finds into a
 * plan of flags, compared here field by field against a table. LaunchSequence::run then carries
 * out a plan through callbacks, which the tests replace with a recorder that notes the order of
 * the steps. Launches joins the halves: it keeps a defaults file between launches, so a flag
 * marked by one launch changes the plan of the next.
 */
#include "app/launch_sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/launch_plan.h"
#include "wire/user_defaults.h"

namespace tessaranth {
namespace {

using Inputs = LaunchPlan::Inputs;
using Size = LaunchPlan::Size;

// Spells out a plan for failure messages, with flags as 0 or 1. A new field of LaunchPlan should
// be added here as well, or two plans that differ only in it print alike.
std::string describe(const LaunchPlan& p) {
  std::ostringstream out;
  out << "developer " << p.developer << ", singleInstance " << p.singleInstance << ", showConnect "
      << p.showConnect << ", startUpdater " << p.startUpdater << ", statusItem " << p.statusItem
      << ", logNoTray " << p.logNoTray << ", showWindow " << p.showWindow << ", activate "
      << p.activateWindow << ", resize ";
  if (p.resizeWindow) {
    out << p.resizeWindow->width << "x" << p.resizeWindow->height;
  } else {
    out << "none";
  }
  out << ", installed " << p.installed << ", launchAtLogin " << p.switchOnLaunchAtLogin
      << ", moveLoginItem " << p.moveLoginItem << ", markMoved " << p.markLoginItemMoved
      << ", markLaunched " << p.markLaunchedBefore;
  return out.str();
}

// What every normal start does whatever it finds.
LaunchPlan normal() {
  // The flags left out keep their defaults, so each table row names only what differs from this
  // plan.
  LaunchPlan plan;
  plan.singleInstance = true;
  plan.startUpdater = true;
  plan.statusItem = true;
  plan.markLaunchedBefore = true;
  return plan;
}

// Takes the plan by value, so the change is made to a copy and normal() or an empty plan can serve
// as the base in any row.
LaunchPlan with(LaunchPlan plan, auto change) {
  change(plan);
  return plan;
}

// One path under /usr and one in a home folder, which is all that separates an installed start
// from a built one in these tests.
constexpr const char* kInstalled = "/usr/bin/tessaranth";
constexpr const char* kBuilt = "/home/anna/vembarlow/build/run/tessaranth";

TEST(LaunchSequenceTest, DecidesEachStepFromWhatTheStartFinds) {
  struct Case {
    const char* what;
    Inputs inputs;
    LaunchPlan plan;
  };
  // A normal start that shows its window also brings it forward; the developer rows set showWindow
  // alone.
  auto shown = [](LaunchPlan& p) { p.showWindow = p.activateWindow = true; };
  const Case cases[] = {
      {"first launch from the package, nothing paired",
       {.executable = kInstalled, .needsSetup = true},
       with(normal(),
            [&](LaunchPlan& p) {
              // A first launch from the package is the only row that switches on launch at login.
              // It also marks the login item as moved, so that a later launch does not try to move
              // it.
              shown(p);
              p.installed = true;
              p.switchOnLaunchAtLogin = true;
              p.markLoginItemMoved = true;  // nothing to move on a first launch
            })},
      {"first launch from the package with launch at login already on",
       {.executable = "/opt/vembarlow/tessaranth", .launchAtLogin = true},
       with(normal(),
            [&](LaunchPlan& p) {
              // The window opens although nothing needs setup, because this is a first launch.
              // Launch at login is already on and is not switched on again.
              shown(p);
              p.installed = true;
              p.markLoginItemMoved = true;
            })},
      {"first launch from a build folder",
       {.executable = kBuilt, .needsSetup = true},
       with(normal(), shown)},
      {"later launch from a build folder, set up",
       {.executable = kBuilt, .launchedBefore = true},
       normal()},
      {"later launch from a build folder, a permission missing",
       {.executable = kBuilt, .launchedBefore = true, .needsSetup = true},
       with(normal(), shown)},
      {"first later launch from the package moves the login item once",
       {.executable = kInstalled, .launchedBefore = true},
       with(normal(),
            [](LaunchPlan& p) {
              // The item has not been marked as moved yet, so it is moved and marked in the same
              // launch; the next row shows that the mark stops a second move.
              p.installed = true;
              p.moveLoginItem = true;
              p.markLoginItemMoved = true;
            })},
      {"later launch from the package, login item moved before",
       {.executable = kInstalled, .launchedBefore = true, .loginItemMoved = true},
       with(normal(), [](LaunchPlan& p) { p.installed = true; })},
      {"later launch from the package, launch at login turned off by the user",
       {.executable = kInstalled,
        .launchedBefore = true,
        .loginItemMoved = true,
        .launchAtLogin = false},
       with(normal(), [](LaunchPlan& p) { p.installed = true; })},
      {"later launch without a tray host shows the window",
       {.executable = kBuilt, .launchedBefore = true, .trayAvailable = false},
       with(normal(),
            [&](LaunchPlan& p) {
              // Setup is complete and it is a later launch, so the missing tray alone opens the
              // window and causes the log line.
              shown(p);
              p.logNoTray = true;
            })},
      {"developer instance: nothing but the host",
       {.tessaranthHome = "/tmp/home", .executable = kInstalled, .needsSetup = true},
       with(LaunchPlan{},
            [](LaunchPlan& p) {
              // The path is still recognised as installed, but none of the steps that normally
              // follow from it are planned.
              p.developer = true;
              p.installed = true;
            })},
      {"developer instance with an empty TESSARANTH_HOME",
       {.tessaranthHome = "", .executable = kBuilt, .trayAvailable = false},
       with(LaunchPlan{}, [](LaunchPlan& p) { p.developer = true; })},
      {"developer window at 1280x800, not brought forward",
       {.tessaranthHome = "/tmp/home", .showWindow = "1280x800", .executable = kBuilt},
       with(LaunchPlan{},
            [](LaunchPlan& p) {
              p.developer = true;
              p.showWindow = true;
              p.resizeWindow = Size{1280, 800};
            })},
      {"developer window with an upper-case X keeps its size",
       {.tessaranthHome = "/tmp/home", .showWindow = "1280X800", .executable = kBuilt},
       with(LaunchPlan{},
            [](LaunchPlan& p) {
              // Only a lower-case x separates the numbers. The value still asks for the window,
              // just without a new size.
              p.developer = true;
              p.showWindow = true;
            })},
      {"developer with the connect window",
       {.tessaranthHome = "/tmp/home", .viewer = "", .executable = kBuilt},
       with(LaunchPlan{},
            [](LaunchPlan& p) {
              // An empty value counts as set, so being present is enough to ask for the connect
              // window.
              p.developer = true;
              p.showConnect = true;
            })},
      {"the developer variables mean nothing to a normal start",
       {.viewer = "1", .showWindow = "1280x800", .executable = kBuilt, .launchedBefore = true},
       normal()},
  };
  for (const auto& c : cases) {
    const auto plan = LaunchPlan::make(c.inputs);
    EXPECT_EQ(plan, c.plan) << c.what << "\n  got:  " << describe(plan)
                            << "\n  want: " << describe(c.plan);
  }
}

TEST(LaunchSequenceTest, InstalledMeansUnderUsrOrOpt) {
  // A path must continue below /usr/ or /opt/ from its very start: /usr alone, /usrx, a folder
  // named opt further down and a relative path all fail.
  const std::pair<const char*, bool> cases[] = {
      {"/usr/bin/tessaranth", true},       {"/usr/local/bin/tessaranth", true},
      {"/opt/vembarlow/tessaranth", true}, {"/usr", false},
      {"/usrx/bin/tessaranth", false},     {"/home/u/opt/tessaranth", false},
      {"usr/bin/tessaranth", false},       {"", false},
  };
  for (const auto& [path, installed] : cases) {
    EXPECT_EQ(LaunchPlan::isInstalledPath(path), installed) << path;
  }
}

TEST(LaunchSequenceTest, TheDeveloperWindowSizeNeedsExactlyTwoNumbers) {
  // The value is split at each x, pieces that are not finite numbers are dropped, and exactly two
  // must remain. \"nanx800x600\" loses its first piece and gives 800 by 600, while \"infx800\" and
  // \"1e999x800\" are left with one number and give none. One plus sign is accepted, but two signs
  // or a space spoil their piece.
  const std::pair<const char*, std::optional<Size>> cases[] = {
      {"1280x800", Size{1280, 800}},
      {"1280X800", std::nullopt},
      {"x1280xx800x", Size{1280, 800}},
      {"1280xabcx800", Size{1280, 800}},
      {"1280.5x800", Size{1280.5, 800}},
      {"+1280x1e3", Size{1280, 1000}},
      {"1280", std::nullopt},
      {"1280x800x600", std::nullopt},
      {"", std::nullopt},
      {"1", std::nullopt},
      {" 1280x800", std::nullopt},
      {"1280 x800", std::nullopt},
      {"++1280x800", std::nullopt},
      {"infx800", std::nullopt},
      {"nanx800x600", Size{800, 600}},
      {"1e999x800", std::nullopt},
  };
  for (const auto& [value, size] : cases) {
    EXPECT_EQ(LaunchPlan::windowSize(value), size) << '"' << value << '"';
  }
}

// Each step as the sequence performs it, into `done`; the flags go to `defaults`.
LaunchSequence::Steps recorder(std::vector<std::string>& done, UserDefaults& defaults) {
  // The callbacks hold `done` and `defaults` by reference, so both must outlive the returned
  // steps.
  LaunchSequence::Steps steps;
  steps.startUpdater = [&] { done.push_back("updater"); };
  steps.setUpStatusItem = [&] { done.push_back("status item"); };
  steps.showWindow = [&] { done.push_back("window"); };
  steps.switchOnLaunchAtLogin = [&] { done.push_back("launch at login"); };
  steps.moveLoginItem = [&] { done.push_back("move login item"); };
  steps.markTrue = [&](const std::string& key) {
    // Noted and also stored, so the order of the marks can be checked and the next launch finds
    // the flag set.
    done.push_back("mark " + key);
    defaults.set(key, true);
  };
  steps.log = [&](const std::string& line) { done.push_back("log: " + line); };
  return steps;
}

// Launches in a row, each with the flags as the previous ones left them in a defaults file of
// its own.
struct Launches {
  // The process id and the test name make the folder unique, so tests run side by side do not read
  // each other's flags.
  Launches()
      : folder(std::filesystem::temp_directory_path() /
               ("tessaranth-launch-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        defaults(folder / "defaults.json") {}
  ~Launches() { std::filesystem::remove_all(folder); }

  std::vector<std::string> launch(Inputs inputs) {
    // Both flags are overwritten from the file, so whatever a caller puts there has no effect. A
    // key that was never written counts as false, which makes the first call a first launch.
    inputs.launchedBefore = defaults.boolValue(LaunchSequence::kLaunchedBefore).value_or(false);
    inputs.loginItemMoved = defaults.boolValue(LaunchSequence::kLoginItemMoved).value_or(false);
    std::vector<std::string> done;
    LaunchSequence::run(LaunchPlan::make(inputs), recorder(done, defaults));
    return done;
  }

  // Has to stay above `defaults`: members are built in this order, and the path of the defaults
  // file is made from the folder.
  std::filesystem::path folder;
  UserDefaults defaults;
};

TEST(LaunchSequenceTest, PackagedInstallFirstThenLaterLaunches) {
  Launches launches;
  const auto launch = [&](Inputs inputs) { return launches.launch(inputs); };
  using Steps = std::vector<std::string>;
  // The login item is marked as moved without a move step, so the second launch, also from the
  // package, has nothing left to move. launchedBefore is marked again on every normal launch.
  EXPECT_EQ(launch({.executable = kInstalled, .needsSetup = true}),
            (Steps{"updater", "status item", "window", "launch at login",
                   "mark loginItemMovedToVembarlow", "mark launchedBefore"}));
  // Set up by now: no window, and nothing of the first launch again.
  EXPECT_EQ(launch({.executable = kInstalled, .launchAtLogin = true}),
            (Steps{"updater", "status item", "mark launchedBefore"}));
  // A permission went missing: the window again.
  EXPECT_EQ(launch({.executable = kInstalled, .needsSetup = true, .launchAtLogin = true}),
            (Steps{"updater", "status item", "window", "mark launchedBefore"}));
}

TEST(LaunchSequenceTest, FirstLaunchFromABuildFolderThenFromThePackage) {
  Launches launches;
  auto& defaults = launches.defaults;
  const auto launch = [&](Inputs inputs) { return launches.launch(inputs); };
  using Steps = std::vector<std::string>;
  // `make run`: never launch at login, and the login item is left for the installed copy.
  EXPECT_EQ(launch({.executable = kBuilt, .needsSetup = true}),
            (Steps{"updater", "status item", "window", "mark launchedBefore"}));
  // The key is absent rather than false: the built copy leaves it untouched, and this is what lets
  // the packaged start below still move the item.
  EXPECT_FALSE(defaults.boolValue(LaunchSequence::kLoginItemMoved).has_value());
  // The first launch of the package moves an earlier login item to it, once.
  EXPECT_EQ(launch({.executable = kInstalled}),
            (Steps{"updater", "status item", "move login item", "mark loginItemMovedToVembarlow",
                   "mark launchedBefore"}));
  EXPECT_EQ(launch({.executable = kInstalled}),
            (Steps{"updater", "status item", "mark launchedBefore"}));
}

TEST(LaunchSequenceTest, WithoutATrayTheWindowStandsInForTheStatusItem) {
  Launches launches;
  auto& defaults = launches.defaults;
  const auto launch = [&](Inputs inputs) { return launches.launch(inputs); };
  // Makes this a later launch, so that the window can only come from the missing tray and not from
  // a first start.
  defaults.set(LaunchSequence::kLaunchedBefore, true);
  const auto done = launch({.executable = kBuilt, .trayAvailable = false});
  // The status item is set up even though no tray shows it, and the log line comes before the
  // window it explains.
  EXPECT_EQ(done, (std::vector<std::string>{
                      "updater", "status item",
                      "log: app: no tray shows the status item here, so the main window opens "
                      "at start",
                      "window", "mark launchedBefore"}));
}

TEST(LaunchSequenceTest, DeveloperInstanceRunsNoneOfTheSteps) {
  Launches launches;
  auto& defaults = launches.defaults;
  const auto launch = [&](Inputs inputs) { return launches.launch(inputs); };
  // For a developer start with this window size the plan does have showWindow set, as the table
  // above shows, yet running it calls none of the steps.
  EXPECT_TRUE(
      launch({.tessaranthHome = "/tmp/dev", .showWindow = "1280x800", .executable = kInstalled})
          .empty());
  // No flag is written either, so a developer start does not use up the first launch of the normal
  // program.
  EXPECT_FALSE(defaults.boolValue(LaunchSequence::kLaunchedBefore).has_value());
}

}  // namespace
}  // namespace tessaranth
