/*
 * Checks the updater's switches and menu state in a build that is not public. The tests read and
 * set its observable values directly, and menuItem() turns those values into an enabled flag and a
 * check mark. The idle rule is a static function, tested as a table without an updater.
 */
#include "ui/app_updater.h"

#include <gtest/gtest.h>

namespace tessaranth::ui {
namespace {

using Command = AppUpdater::Command;
using ItemState = AppUpdater::ItemState;

TEST(AppUpdaterTest, BuildThatIsNotPublicNeverStartsAndOnlyFlipsItsSwitch) {
  ASSERT_FALSE(AppUpdater::isPublicBuild());
  AppUpdater updater;
  int changes = 0;
  // One counter serves all four values, so a notification from any of them shows up;
  // installsAutomatically is left out because the toggles below are meant to change it.
  updater.started.observe([&](bool) { ++changes; });
  updater.canCheck.observe([&](bool) { ++changes; });
  updater.available.observe([&](const auto&) { ++changes; });
  updater.lastCheck.observe([&](const auto&) { ++changes; });

  updater.start();
  updater.start();
  updater.checkForUpdates();
  EXPECT_FALSE(updater.started.get());
  EXPECT_FALSE(updater.canCheck.get());
  EXPECT_EQ(changes, 0);

  // The check item stays off; the switch is off until a start, with its mark as set.
  EXPECT_EQ(updater.menuItem(Command::checkForUpdates), (ItemState{false, false}));
  EXPECT_EQ(updater.menuItem(Command::toggleAutomaticInstall), (ItemState{false, true}));
  updater.toggleAutomaticInstall();
  EXPECT_FALSE(updater.installsAutomatically.get());
  EXPECT_EQ(updater.menuItem(Command::toggleAutomaticInstall), (ItemState{false, false}));
  updater.toggleAutomaticInstall();
  EXPECT_TRUE(updater.installsAutomatically.get());
  EXPECT_EQ(changes, 0);
}

TEST(AppUpdaterTest, MenuValidationFollowsThePublishedState) {
  AppUpdater updater;
  // Setting the values by hand stands in for a start, which would do nothing in this build.
  updater.started = true;
  updater.canCheck = true;
  EXPECT_EQ(updater.menuItem(Command::checkForUpdates), (ItemState{true, false}));
  EXPECT_EQ(updater.menuItem(Command::toggleAutomaticInstall), (ItemState{true, true}));
  EXPECT_EQ(updater.menuItem(Command::other), (ItemState{true, false}));
  updater.canCheck = false;
  EXPECT_FALSE(updater.menuItem(Command::checkForUpdates).enabled);
}

TEST(AppUpdaterTest, IdleOnlyWithNothingLinkedAndNoWindowOfAPeerOpen) {
  struct Case {
    bool linked;
    std::size_t viewers;
    bool phoneWindow;
    bool idle;
  };
  // Each condition is enough by itself to rule out idleness, so each is tried alone before the
  // combined case.
  const Case cases[] = {
      {false, 0, false, true}, {true, 0, false, false}, {false, 1, false, false},
      {false, 0, true, false}, {true, 2, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppUpdater::isIdle(c.linked, c.viewers, c.phoneWindow), c.idle)
        << c.linked << " " << c.viewers << " " << c.phoneWindow;
  }
}

}  // namespace
}  // namespace tessaranth::ui
