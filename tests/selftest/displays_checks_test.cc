// The display groups: the pure ones on the sample, and this machine's displays on a fake
// arrangement, on the test X server and without one.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "selftest/displays_self_test.h"
#include "support/fake_display_platform.h"
#include "support/recorded_checks.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

using namespace DisplaysSelfTest;

// Runs the group for this machine's displays once, on the source it is given, and keeps the cases,
// printed lines and skips. The tests differ in their source: a made-up arrangement, a real X
// server, or one that can't be read.
struct MachineRun {
  RecordedChecks recorded;
  std::vector<std::string> printed;
  std::vector<std::pair<std::string, std::string>> skipped;

  explicit MachineRun(const MachineSource& machine) {
    ReportLines lines{[this](std::string_view line) { printed.emplace_back(line); },
                      [this](std::string_view label, std::string_view reason) {
                        skipped.emplace_back(label, reason);
                      }};
    thisComputer(recorded.check(), lines, machine);
  }
};

// The cases recorded in order whether or not displays were found. The first is the one that fails
// when there are none or they can't be read, so tests refer to it as kMachineLabels[0].
const std::vector<std::string> kMachineLabels = {"displays: this Mac has displays to offer",
                                                 "displays: each has a uuid and a size",
                                                 "displays: one main display at most"};

// The three groups share one recorder, so the expected list depends on the order of the calls.
// Comparing whole vectors also catches a case that is missing, added or moved.
TEST(DisplaysChecksTest, ThePureGroupsPassEveryCaseInOrder) {
  RecordedChecks recorded;
  wire(recorded.check());
  geometry(recorded.check());
  choices(recorded.check());
  EXPECT_EQ(
      recorded.labels(),
      (std::vector<std::string>{
          "displays: message types",
          "displays: HOST_INFO caps says so",
          "displays: DISPLAYS encoding",
          "displays: listed left to right, the choice and the one showing",
          "displays: DISPLAY_SELECT parsed",
          "displays: an empty choice is the main display",
          "displays: phones that don't say aren't followed",
          "displays: SETTINGS follow",
          "displays: ordered as arranged, left to right",
          "displays: one above another, top first",
          "displays: a window on the right one",
          "displays: a window across two is on the one holding most of it",
          "displays: a window on the left one",
          "displays: a window off every display is on the nearest",
          "displays: none without displays",
          "displays: a choice by uuid",
          "displays: the uuid wins over the id",
          "displays: a choice by id",
          "displays: a display that isn't connected means the main one (not another with its old "
          "id)",
          "displays: no choice means the main one",
      }));
  // Kept apart from the labels, so a failed case is told from a renamed one.
  EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
}

XDisplayOutput output(DisplayId id, std::string name, std::string edidName, int x, int y, int width,
                      int height, bool primary) {
  XDisplayOutput out;
  out.id = id;
  out.name = std::move(name);
  out.edidName = std::move(edidName);
  // Only an output with an EDID name gets EDID bytes; the others keep them empty. The test reads
  // out.edidName because the parameter has already been moved from.
  if (!out.edidName.empty()) out.edid = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  out.x = x;
  out.y = y;
  out.width = width;
  out.height = height;
  out.primary = primary;
  return out;
}

// Makes a source whose platform displays and X outputs come from the same list, so ids and
// positions agree. The list is captured by value because the source outlives the call, and each
// read builds a new platform.
MachineSource fake(std::vector<XDisplayOutput> outputs) {
  return [outputs]() -> std::variant<Machine, XUnavailable> {
    auto platform = std::make_shared<FakeDisplayPlatform>();
    for (const XDisplayOutput& out : outputs) {
      // The conversions are spelled out because a braced list doesn't accept a variable int where
      // a double is wanted. An output counts as built-in when its name starts with "eDP", so
      // "eDP-1" does and "DP-1" doesn't.
      platform->displays.push_back(
          fakeDisplay(out.id, {double(out.x), double(out.y), double(out.width), double(out.height)},
                      out.name.starts_with("eDP"), out.primary));
    }
    return Machine{platform, outputs};
  };
}

// The outputs go in as 1, 5, 2 and must be printed as 2, 1, 5, by their left edges -2560, 0 and
// 1920. Output 5 is printed under its EDID name; the two without one go by their output name.
TEST(DisplaysChecksTest, ThreeOutputsGiveOneReportLineEachLeftToRight) {
  const MachineRun run(fake({
      output(1, "eDP-1", "", 0, 0, 1920, 1200, true),
      output(5, "HDMI-1", "LG FULL HD", 1920, 100, 1920, 1080, false),
      output(2, "DP-1", "", -2560, -200, 2560, 1440, false),
  }));
  EXPECT_EQ(run.recorded.labels(), kMachineLabels);
  EXPECT_EQ(run.recorded.failed(), std::vector<std::string>{});
  EXPECT_EQ(run.printed,
            (std::vector<std::string>{
                "selftest: display 2 DP-1 2560×1440 pt at -2560,-200, 2560×1440 px",
                "selftest: display 1 eDP-1 1920×1200 pt at 0,0, 1920×1200 px, main, built-in",
                "selftest: display 5 LG FULL HD 1920×1080 pt at 1920,100, 1920×1080 px",
            }));
  EXPECT_TRUE(run.skipped.empty());
}

// An empty arrangement is still a successful read: the first case fails, the other two hold
// because there is no display to break them, and no line gives a reason, unlike a read that
// failed.
TEST(DisplaysChecksTest, NoDisplaysFailTheFirstCaseAndPrintNothing) {
  const MachineRun run(fake({}));
  EXPECT_EQ(run.recorded.labels(), kMachineLabels);
  EXPECT_EQ(run.recorded.failed(), std::vector<std::string>{kMachineLabels[0]});
  EXPECT_TRUE(run.printed.empty());
}

TEST(DisplaysChecksTest, TheTestServersDisplaysPass) {
  const std::string display = testDisplay();
  // The display is named explicitly, so this run doesn't depend on DISPLAY.
  const MachineRun run(xDisplays([display] { return XConnection::open(display); }));
  EXPECT_EQ(run.recorded.labels(), kMachineLabels);
  EXPECT_EQ(run.recorded.failed(), std::vector<std::string>{});
  // Without this the loop below would pass on an empty list. How many displays the server has, and
  // their sizes, aren't fixed here, so only the form of each line is checked.
  ASSERT_FALSE(run.printed.empty());
  for (const std::string& line : run.printed) {
    EXPECT_TRUE(line.starts_with("selftest: display ")) << line;
    EXPECT_NE(line.find(" pt at "), std::string::npos) << line;
  }
  EXPECT_TRUE(run.skipped.empty());
}

TEST(DisplaysChecksTest, WithoutAnXDisplayTheFirstCaseFailsAndOneLineSaysWhy) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_SESSION_TYPE");
  // Runs after the variables are removed, so the reason printed doesn't depend on the session the
  // tests were started from.
  const MachineRun run(xDisplays());
  EXPECT_EQ(run.recorded.labels(), kMachineLabels);
  EXPECT_EQ(run.recorded.failed(), std::vector<std::string>{kMachineLabels[0]});
  // The whole list is compared, so a second line about the same failure would fail the test too.
  EXPECT_EQ(run.printed, std::vector<std::string>{
                             "selftest: this computer's displays could not be read: no X display "
                             "(DISPLAY is not set)"});
  EXPECT_TRUE(run.skipped.empty());
}

// The exception must be caught inside the group, or it would leave MachineRun's constructor. Its
// text follows the same words as an X display that is unavailable. The lambda states its return
// type because a body that only throws would otherwise return void.
TEST(DisplaysChecksTest, AReadThatThrowsFailsTheFirstCaseWithItsReason) {
  const MachineRun run(
      []() -> std::variant<Machine, XUnavailable> { throw std::runtime_error("RandR went away"); });
  EXPECT_EQ(run.recorded.failed(), std::vector<std::string>{kMachineLabels[0]});
  EXPECT_EQ(run.printed,
            std::vector<std::string>{
                "selftest: this computer's displays could not be read: RandR went away"});
}

}  // namespace
}  // namespace tessaranth::test
