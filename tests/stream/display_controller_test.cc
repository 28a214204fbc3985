/*
 * Drives a DisplayController against a fake display platform, a manually advanced queue and an
 * in-memory settings map, so display changes and timeouts happen exactly when a test says so. A
 * test sets the fake's displays, lid and failure switches, builds a controller, asks for a target
 * display, then reads back the calls and helpers the fake recorded. The controller runs its work
 * on the queue, so a test has to run or advance it before checking results. Settings and platform
 * live in the fixture, so a second controller in the same test sees what the first one left, as
 * after a restart.
 */
#include "stream/display_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "support/fake_display_platform.h"
#include "support/manual_queue.h"

namespace tessaranth::test {
namespace {

// The members are shared by the controllers of one test. The defaults callbacks capture the
// fixture, so a controller must not outlive it.
class DisplayControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_->displays = {fakeDisplay(1, {0, 0, 1512, 982}, true, true, {302, 196})};
  }

  // Running the queue to idle lets the start-up work finish, so callers can check stored values
  // and restores right away.
  std::shared_ptr<DisplayController> make() {
    DisplayController::Defaults defaults;
    defaults.read = [this](std::string_view key) -> std::optional<JsonValue> {
      auto it = defaults_.find(std::string(key));
      if (it == defaults_.end()) return std::nullopt;
      return it->second;
    };
    defaults.write = [this](std::string_view key, const JsonValue& value) {
      defaults_[std::string(key)] = value;
      ++writes_;
    };
    auto controller = DisplayController::make(queue_, platform_, defaults);
    queue_->runUntilIdle();
    return controller;
  }

  // The controller is called on its queue. The lambda writes to a local by reference, which is
  // sound because sync returns only after the lambda has run.
  std::optional<DisplayId> target(DisplayController& controller, DisplayMode mode,
                                  std::optional<Viewport> viewport = std::nullopt,
                                  double scale = 2.0, DisplayChoice choice = {}) {
    std::optional<DisplayId> result;
    queue_->sync([&] { result = controller.target(mode, viewport, scale, choice); });
    return result;
  }

  std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>();
  std::shared_ptr<FakeDisplayPlatform> platform_ = std::make_shared<FakeDisplayPlatform>();
  std::map<std::string, JsonValue> defaults_;
  int writes_ = 0;
};

TEST_F(DisplayControllerTest, RemembersTheBuiltinPanelOnlyWhileItCanBeSeen) {
  // Stored values that are not four numbers give the defaults until the panel is seen.
  for (auto stored :
       {JsonValue::array({1, 2, 3}), JsonValue("1728"), JsonValue::array({1, 2, 3, "4"})}) {
    // Three ways to be malformed: too few entries, not an array, and four entries of which one is
    // a string. The lid is closed, so the open panel cannot supply a value that hides the
    // fallback.
    defaults_["builtinPoints"] = stored;
    platform_->lid = true;
    auto controller = make();
    DisplayController::Builtin defaults;
    EXPECT_EQ(controller->lastBuiltin(), defaults) << stored.dump();
  }

  defaults_["builtinPoints"] = JsonValue::array({1000, 700, 200, 150});
  platform_->lid = true;
  {
    auto controller = make();
    EXPECT_EQ(controller->lastBuiltin().points, (Size{1000, 700}));
    EXPECT_EQ(controller->lastBuiltin().millimeters, (Size{200, 150}));
    // The counter is not reset in this test, so zero also covers the controllers of the loop
    // above: with the lid closed nothing is written back.
    EXPECT_EQ(writes_, 0);
  }

  // Lid open: the panel's bounds and millimetres are stored as four numbers.
  platform_->lid = false;
  {
    // The controller is built only for its effect on the stored settings.
    auto controller = make();
    EXPECT_EQ(defaults_["builtinPoints"], JsonValue::array({1512.0, 982.0, 302.0, 196.0}));
  }

  // A panel without a physical size keeps the old millimetres; a mirroring panel is not read.
  platform_->displays[0].millimeters = {};
  // Only the points change here. The expected 302x196 can only come from the settings the previous
  // controller stored, so the new bounds are merged with the old millimetres.
  platform_->displays[0].bounds = {0, 0, 1800, 1169};
  {
    auto controller = make();
    EXPECT_EQ(controller->lastBuiltin().points, (Size{1800, 1169}));
    EXPECT_EQ(controller->lastBuiltin().millimeters, (Size{302, 196}));
  }
  // The expected 1800x1169 is the stored value; taking the mirroring panel's 640x480 would
  // overwrite the panel's own size.
  platform_->displays[0].mirrorOf = 9;
  platform_->displays[0].bounds = {0, 0, 640, 480};
  auto controller = make();
  EXPECT_EQ(controller->lastBuiltin().points, (Size{1800, 1169}));
}

TEST_F(DisplayControllerTest, FitAndExtendShapeTheVirtualDisplayLikeThePeer) {
  struct Case {
    std::optional<Viewport> viewport;
    double scale;
    Size first;
    Size millimeters;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {std::nullopt, 2.0, {1224, 914}, {2448 / 380.0 * 25.4, 1828 / 380.0 * 25.4}},
      {std::nullopt, 1.0, {2448, 1828}, {2448 / 380.0 * 25.4, 1828 / 380.0 * 25.4}},
      {std::nullopt, 0.5, {2448, 1828}, {2448 / 380.0 * 25.4, 1828 / 380.0 * 25.4}},
      {std::nullopt, nan, {2448, 1828}, {2448 / 380.0 * 25.4, 1828 / 380.0 * 25.4}},
      // Halves round away from zero; a dpi of 0 counts as 1.
      {Viewport{1081, 2401, 0}, 2.0, {541, 1201}, {1081 * 25.4, 2401 * 25.4}},
      {Viewport{1080, 2400, 420}, 3.0, {360, 800}, {1080 / 420.0 * 25.4, 2400 / 420.0 * 25.4}},
  };
  for (const auto& c : cases) {
    // Each case counts its own launches, so the helpers of the case before must be gone. The
    // teardown at the end of the loop body ends the display itself.
    platform_->helpers.clear();
    auto controller = make();
    auto id = target(*controller, DisplayMode::extend, c.viewport, c.scale);
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(platform_->helpers.size(), 1u);
    const auto& helper = *platform_->helpers.front();
    EXPECT_EQ(*id, helper.id);
    // Extend uses this serial, while the anchor display for a closed lid is expected with
    // 0x54530001.
    EXPECT_EQ(helper.serial, 0x54530002u);
    // Both orientations are offered from the start, the requested one first, so that turning the
    // phone needs a mode switch and not a new display.
    EXPECT_EQ(helper.sizes, (std::vector<Size>{c.first, {c.first.height, c.first.width}}));
    EXPECT_NEAR(helper.millimeters.width, c.millimeters.width, 1e-9);
    EXPECT_NEAR(helper.millimeters.height, c.millimeters.height, 1e-9);
    EXPECT_EQ(controller->virtualID(), id);
    queue_->sync([&] { controller->teardown(); });
    queue_->runUntilIdle();
  }
}

TEST_F(DisplayControllerTest, TurningThePhoneSwitchesModeAndModesShareTheHelper) {
  auto controller = make();
  // 1080x2400 at scale 3 is 360x800 points, so the helper offers 360x800 and 800x360. The rest of
  // this test depends on that pair.
  auto id = target(*controller, DisplayMode::fit, Viewport{1080, 2400, 420}, 3.0);
  ASSERT_TRUE(id);
  // fit: every real display mirrors the virtual one.
  ASSERT_EQ(platform_->mirrorCalls.size(), 1u);
  EXPECT_EQ(platform_->mirrorCalls[0], (std::pair<DisplayId, std::vector<DisplayId>>{*id, {1}}));
  EXPECT_EQ(platform_->displays[0].mirrorOf, *id);

  // Turned: the helper already offers 800x360, so it switches instead of restarting.
  EXPECT_EQ(target(*controller, DisplayMode::fit, Viewport{2400, 1080, 420}, 3.0), id);
  ASSERT_EQ(platform_->helpers.size(), 1u);
  EXPECT_EQ(platform_->helpers[0]->selects, (std::vector<Size>{{800, 360}}));
  EXPECT_EQ(platform_->mirrorCalls.size(), 1u) << "already mirroring: nothing to do";

  // extend keeps the helper and undoes the mirroring.
  EXPECT_EQ(target(*controller, DisplayMode::extend, Viewport{2400, 1080, 420}, 3.0), id);
  EXPECT_EQ(platform_->helpers.size(), 1u);
  EXPECT_EQ(platform_->unmirrorCalls, (std::vector<std::vector<DisplayId>>{{1}}));
  EXPECT_EQ(platform_->displays[0].mirrorOf, 0u);

  // A failed switch keeps the display; a new size restarts the helper.
  platform_->selectFails = true;
  // Going back to 360x800 needs a switch, which now fails. The same id still comes back: a display
  // in the wrong orientation is kept rather than replaced.
  EXPECT_EQ(target(*controller, DisplayMode::extend, Viewport{1080, 2400, 420}, 3.0), id);
  EXPECT_EQ(platform_->helpers.size(), 1u);
  // 1000x2000 at scale 2 is 500x1000, which the running helper does not offer. That takes a new
  // helper, and the old one has to be terminated and its display id reported as ended.
  auto other = target(*controller, DisplayMode::extend, Viewport{1000, 2000, 420}, 2.0);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *id);
  ASSERT_EQ(platform_->helpers.size(), 2u);
  EXPECT_TRUE(platform_->helpers[0]->terminated);
  EXPECT_EQ(platform_->ended, (std::vector<DisplayId>{*id}));

  // mirror with a real display removes the virtual display.
  EXPECT_EQ(target(*controller, DisplayMode::mirror), 1u);
  EXPECT_TRUE(platform_->helpers[1]->terminated);
  EXPECT_EQ(controller->virtualID(), std::nullopt);
}

TEST_F(DisplayControllerTest, MirrorResolvesTheChoiceAndFallsBackToTheMainDisplay) {
  platform_->displays = {fakeDisplay(1, {0, 0, 1512, 982}, true, true),
                         fakeDisplay(2, {1512, 0, 1920, 1080}),
                         fakeDisplay(3, {3432, 0, 1920, 1080})};
  auto controller = make();
  // The choice carries the UUID of display 3 and the id of display 1. The UUID wins; an id counts
  // only when no UUID is given, as in the next line.
  EXPECT_EQ(target(*controller, DisplayMode::mirror, {}, 2, DisplayChoice("UUID-3", 1)), 3u);
  EXPECT_EQ(target(*controller, DisplayMode::mirror, {}, 2, DisplayChoice(std::nullopt, 2)), 2u);
  // A UUID that no display has any more: the main display, even though id 2 exists.
  EXPECT_EQ(target(*controller, DisplayMode::mirror, {}, 2, DisplayChoice("GONE", 2)), 1u);
  EXPECT_EQ(target(*controller, DisplayMode::mirror, {}, 2, DisplayChoice()), 1u);
  // The main display is a closed panel: the first usable display.
  platform_->lid = true;
  // Display 1 is named by both UUID and id, yet it is skipped because its lid is closed.
  EXPECT_EQ(target(*controller, DisplayMode::mirror, {}, 2, DisplayChoice("UUID-1", 1)), 2u);
  // A usable real display was found each time, so mirror mode had no reason to launch a helper.
  EXPECT_TRUE(platform_->helpers.empty());
}

TEST_F(DisplayControllerTest, AClosedLidWithNothingElseGetsAnAnchorDisplay) {
  // The anchor takes its size from these stored numbers, because a closed panel is not read. The
  // four values are width and height in points, then in millimetres.
  defaults_["builtinPoints"] = JsonValue::array({1512, 982, 302, 196});
  platform_->lid = true;
  auto controller = make();
  auto id = target(*controller, DisplayMode::mirror);
  ASSERT_TRUE(id);
  ASSERT_EQ(platform_->helpers.size(), 1u);
  EXPECT_EQ(platform_->helpers[0]->serial, 0x54530001u);
  // The anchor offers one size only, without the turned one that fit and extend add: it stands in
  // for a panel, not for a phone.
  EXPECT_EQ(platform_->helpers[0]->sizes, (std::vector<Size>{{1512, 982}}));
  EXPECT_EQ(platform_->helpers[0]->millimeters, (Size{302, 196}));
  // The closed panel mirrors the anchor.
  EXPECT_EQ(platform_->displays[0].mirrorOf, *id);

  // The lid opens: the real panel is streamed and the anchor goes.
  platform_->lid = false;
  EXPECT_EQ(target(*controller, DisplayMode::mirror), 1u);
  EXPECT_EQ(platform_->unmirrorCalls, (std::vector<std::vector<DisplayId>>{{1}}));
  EXPECT_FALSE(platform_->helpers[0]->running);

  // No helper to be had: nothing to capture.
  platform_->lid = true;
  platform_->launchFails = true;
  // Without a helper both modes return no display. Mirror does not fall back to the closed panel.
  EXPECT_EQ(target(*controller, DisplayMode::mirror), std::nullopt);
  EXPECT_EQ(target(*controller, DisplayMode::fit), std::nullopt);
}

// Display 2 mirrors 9 and display 3 mirrors 1. With nothing excluded both drop out, leaving 1 and
// 9. Passing 9 as the third argument removes 9 itself, but 2 stays, since mirroring the excluded
// display does not count against it. Passing true as well removes display 1, and 3 still drops out
// as its mirror, which leaves 2.
TEST_F(DisplayControllerTest, PickableLeavesOutMirrorsUnlessNothingElseRemains) {
  std::vector<OnlineDisplay> online = {fakeDisplay(1, {}, true), fakeDisplay(2, {}),
                                       fakeDisplay(3, {}), fakeDisplay(9, {})};
  online[1].mirrorOf = 9;
  online[2].mirrorOf = 1;
  EXPECT_EQ(DisplayController::pickable(online, false, std::nullopt),
            (std::vector<DisplayId>{1, 9}));
  EXPECT_EQ(DisplayController::pickable(online, false, 9u), (std::vector<DisplayId>{1, 2}));
  EXPECT_EQ(DisplayController::pickable(online, true, 9u), (std::vector<DisplayId>{2}));
  // Every remaining display mirrors another one: the list before removing mirrors.
  online[0].mirrorOf = 3;
  online[3].mirrorOf = 1;
  EXPECT_EQ(DisplayController::pickable(online, false, std::nullopt),
            (std::vector<DisplayId>{1, 2, 3, 9}));
}

TEST_F(DisplayControllerTest, ABurstOfChangesIsOneTopologyCallAfterTheLast) {
  auto controller = make();
  std::vector<MonoTime> calls;
  controller->setOnTopologyChange([&] { calls.push_back(queue_->clock().now()); });
  queue_->runUntilIdle();
  const MonoTime start = queue_->clock().now();
  for (int i = 0; i < 5; ++i) {
    platform_->notifyChange();
    queue_->advance(seconds(0.1));
  }
  EXPECT_TRUE(calls.empty());
  queue_->advance(seconds(0.6));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0] - start, seconds(0.4 + 0.6));
  queue_->advance(seconds(5));
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(DisplayControllerTest, AFailingMirrorIsRetriedOncePerFiveSeconds) {
  platform_->displays.push_back(fakeDisplay(2, {1512, 0, 1920, 1080}));
  platform_->mirrorError = 1003;
  auto controller = make();
  // A failed mirroring does not fail the request: the virtual display is still returned and can be
  // captured.
  ASSERT_TRUE(target(*controller, DisplayMode::fit));
  EXPECT_EQ(platform_->mirrorCalls.size(), 1u);
  // The next attempt is allowed 5 s after the failed one. At 4.9 s the request makes no call; 0.2
  // s later, at 5.1 s, it does.
  queue_->advance(seconds(4.9));
  ASSERT_TRUE(target(*controller, DisplayMode::fit));
  EXPECT_EQ(platform_->mirrorCalls.size(), 1u);
  queue_->advance(seconds(0.2));
  ASSERT_TRUE(target(*controller, DisplayMode::fit));
  EXPECT_EQ(platform_->mirrorCalls.size(), 2u);
  // Once it works, an unchanged set is left alone however often it is asked.
  platform_->mirrorError = 0;
  // Six seconds pass the retry limit again, so the first request makes the third call and
  // succeeds. The second finds the displays already mirroring and adds none.
  queue_->advance(seconds(6));
  ASSERT_TRUE(target(*controller, DisplayMode::fit));
  ASSERT_TRUE(target(*controller, DisplayMode::fit));
  EXPECT_EQ(platform_->mirrorCalls.size(), 3u);
}

TEST_F(DisplayControllerTest, TeardownUndoesEverythingAndStartRestoresALeftOverArrangement) {
  auto controller = make();
  EXPECT_EQ(platform_->restores, 1) << "a crashed run's arrangement is put back at start";
  auto id = target(*controller, DisplayMode::fit);
  ASSERT_TRUE(id);
  controller->teardown();
  // Lets work that is still queued finish before the recorded calls are compared.
  queue_->runUntilIdle();
  EXPECT_EQ(platform_->unmirrorCalls, (std::vector<std::vector<DisplayId>>{{1}}));
  EXPECT_TRUE(platform_->helpers[0]->terminated);
  EXPECT_EQ(platform_->ended, (std::vector<DisplayId>{*id}));
  EXPECT_EQ(platform_->restores, 2);
  EXPECT_EQ(controller->virtualID(), std::nullopt);

  // A helper that died on its own is replaced, and what it left is cleaned up.
  auto again = target(*controller, DisplayMode::extend);
  ASSERT_TRUE(again);
  // Only the fake's flag changes and terminate is not called, which is how a child that exited by
  // itself looks to the controller.
  platform_->helpers.back()->running = false;
  auto replaced = target(*controller, DisplayMode::extend);
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, *again);
  EXPECT_EQ(platform_->ended.back(), *again);
}

}  // namespace
}  // namespace tessaranth::test
