/*
 * Checks how the strings a host sends become a HostSystem, and how that value then chooses the
 * viewer's wording: the noun, the menu items, the help line and the pairing hint. HostSystem::from
 * does the reading, while gnome() and mac() supply fixed values to compare with. The last test
 * covers the separate computer kind, which is stricter about its text.
 */
#include "viewer/host_system.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "viewer/computer_kind.h"

namespace tessaranth {
namespace {

// The two strings are as the host sent them, and an absent one means that it sent none. The
// expected system holds the desktop in lowercase.
struct ReadCase {
  const char* name;
  std::optional<std::string> os;
  std::optional<std::string> desktop;
  HostSystem expected;
  const char* noun;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase. Failures then show the case's name.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class HostSystemReadTest : public ::testing::TestWithParam<ReadCase> {};

// Letter case does not matter: "LINUX" with "KDE" reads as Linux with "kde". A desktop that was
// not sent stays absent and is not filled in.
TEST_P(HostSystemReadTest, ReadsWhatTheHostSent) {
  const HostSystem system = HostSystem::from(GetParam().os, GetParam().desktop);
  EXPECT_EQ(system, GetParam().expected);
  EXPECT_EQ(HostSystem::noun(system), GetParam().noun);
}

// The name of each case becomes part of a test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Strings, HostSystemReadTest,
    ::testing::Values(ReadCase{"linuxGnome", "Linux", "GNOME", HostSystem::gnome(), "computer"},
                      ReadCase{"linuxNoDesktop", "linux", std::nullopt,
                               HostSystem{HostSystem::OS::linux, std::nullopt}, "computer"},
                      ReadCase{"linuxKde", "LINUX", "KDE", HostSystem{HostSystem::OS::linux, "kde"},
                               "computer"},
                      // A Mac sends neither string; a desktop alone or another system means a Mac.
                      ReadCase{"nothing", std::nullopt, std::nullopt, HostSystem::mac(), "Mac"},
                      ReadCase{"desktopOnly", std::nullopt, "gnome", HostSystem::mac(), "Mac"},
                      ReadCase{"otherSystem", "windows", "explorer", HostSystem::mac(), "Mac"}),
    [](const auto& info) { return std::string(info.param.name); });

// No system at all differs from a host that sent no strings: the first is a "computer", the second
// reads as a Mac.
TEST(HostSystemTest, AnUnknownSystemIsAComputer) {
  EXPECT_EQ(HostSystem::noun(std::nullopt), "computer");
}

// The menus treat the two alike, but the values must stay distinct.
TEST(HostSystemTest, EqualityTellsAnAbsentDesktopFromGnome) {
  EXPECT_NE(HostSystem::from("linux", std::nullopt), HostSystem::gnome());
  EXPECT_EQ(HostSystem::from("linux", "gnome"), HostSystem::gnome());
}

using Item = HostSystem::Item;
using enum InputAction;

// The outer list holds the menu's groups and the inner ones their items. Vectors compare in order,
// so moving an item fails the test too.
struct MenuCase {
  const char* name;
  HostSystem system;
  std::vector<std::vector<Item>> groups;
  std::string help;
};

// Only the exact desktop "gnome", in any letter case, or no desktop gets the GNOME words. "ubuntu"
// gets the general ones, just as "kde" does. App windows and Control Center appear for the Mac
// alone.
TEST(HostSystemTest, MenusHelpLinesAndTitlesFollowTheSystemAndDesktop) {
  const std::vector<std::vector<Item>> gnomeMenu = {
      {{missionControl, "Activities"},
       {showDesktop, "Hide window"},
       {spaceLeft, "Workspace to the left"},
       {spaceRight, "Workspace to the right"}},
      {{launchpad, "Show Apps"}, {spotlight, "Search"}, {notificationCenter, "Notifications"}}};
  const std::vector<std::vector<Item>> otherDesktopMenu = {
      {{missionControl, "Overview"},
       {showDesktop, "Hide window"},
       {spaceLeft, "Workspace to the left"},
       {spaceRight, "Workspace to the right"}},
      {{launchpad, "Apps"}, {spotlight, "Search"}, {notificationCenter, "Notifications"}}};
  const std::string gnomeHelp = "Studio's Activities, workspaces and more, as buttons";
  const std::string otherHelp = "Studio's overview, workspaces and more, as buttons";
  const std::vector<MenuCase> cases = {
      {"mac",
       HostSystem::mac(),
       {{{missionControl, "Mission Control"},
         {appExpose, "App windows"},
         {showDesktop, "Desktop"},
         {spaceLeft, "Space to the left"},
         {spaceRight, "Space to the right"}},
        {{launchpad, "Apps"},
         {spotlight, "Spotlight"},
         {notificationCenter, "Notification Center"},
         {controlCenter, "Control Center"}}},
       "The other Mac's system gestures, as buttons (multi-finger swipes stay this computer's)"},
      {"gnome", HostSystem::from("linux", "GNOME"), gnomeMenu, gnomeHelp},
      // A Linux host that names no desktop is taken for GNOME.
      {"no desktop", HostSystem::from("linux", std::nullopt), gnomeMenu, gnomeHelp},
      {"kde", HostSystem::from("linux", "KDE"), otherDesktopMenu, otherHelp},
      {"ubuntu gnome", HostSystem::from("linux", "ubuntu"), otherDesktopMenu, otherHelp},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.system.actionGroups(), c.groups);
    EXPECT_EQ(c.system.menuHelp("Studio"), c.help);
  }
  // The Mac's help line does not use the name.
  EXPECT_EQ(HostSystem::mac().menuHelp("Other"), HostSystem::mac().menuHelp("Studio"));
}

// The desktop plays no part here: GNOME and KDE hosts give the same sentence.
TEST(HostSystemTest, PairingHintsTellWhereTheCodeIs) {
  EXPECT_EQ(HostSystem::mac().pairingHint("Studio Mac"),
            "Studio Mac shows an 8-character code in its Vembarlow window.");
  // Both Linux hosts send "os" "linux": this program's window and the host program's command.
  for (const auto& system : {HostSystem::gnome(), HostSystem::from("linux", "kde")}) {
    EXPECT_EQ(system.pairingHint("build-box"),
              "On build-box, open Vembarlow to see an 8-character code, or run vembarlow-host pair "
              "in a terminal (or over SSH) to print one.");
  }
}

// Unlike HostSystem::from, this reading is case-sensitive, so "Linux" gives nothing. rawValue goes
// the other way.
TEST(ComputerKindTest, ReadsOnlyItsTwoRawValues) {
  EXPECT_EQ(computerKindFrom("mac"), ComputerKind::mac);
  EXPECT_EQ(computerKindFrom("linux"), ComputerKind::linux);
  EXPECT_EQ(computerKindFrom("Linux"), std::nullopt);
  EXPECT_EQ(computerKindFrom("phone"), std::nullopt);
  EXPECT_EQ(rawValue(ComputerKind::linux), "linux");
}

}  // namespace
}  // namespace tessaranth
