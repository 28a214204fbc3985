/*
 * Checks which window holds the keyboard grab as targets ask for it, take it from each other and
 * let it go. The tap owns its grab object, so the scripted one writes what it was asked into the
 * fixture's fields, where a test can read it. The last test takes the application's own tap
 * instead.
 */
#include "viewerwindow/shortcut_tap.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <vector>

namespace tessaranth::ui {
namespace {

// The keyboard grab as a test scripts it: what it answers and what it was asked.
struct ScriptedGrab final : KeyboardGrab {
  Result answer = Result::success;
  // Pointers to the fixture's records, as the grab itself is moved into the tap.
  std::vector<std::uint32_t>* grabs;
  int* ungrabs;
  ScriptedGrab(std::vector<std::uint32_t>* g, int* u) : grabs(g), ungrabs(u) {}
  Result grab(std::uint32_t window) override {
    grabs->push_back(window);
    return answer;
  }
  void ungrab() override { ++*ungrabs; }
};

struct Target : ShortcutTarget {
  explicit Target(bool show) {
    // Only a shown window can be grabbed, so `show` decides whether capture() gets as far as the
    // grab.
    if (show) window.show();
  }
  std::string shortcutTargetName() const override { return "studio"; }
  QWidget* shortcutWindow() const override { return const_cast<QWidget*>(&window); }
  QWidget window;
};

class ShortcutTapTest : public ::testing::Test {
 protected:
  // A second call replaces the tap, and references to the earlier one dangle.
  ShortcutTap& make(KeyboardGrab::Result answer = KeyboardGrab::Result::success) {
    auto grab = std::make_unique<ScriptedGrab>(&grabs, &ungrabs);
    grab->answer = answer;
    tap = std::make_unique<ShortcutTap>(std::move(grab));
    return *tap;
  }

  // Declared before the tap and so destroyed after it: a late ungrab still finds them.
  std::vector<std::uint32_t> grabs;
  int ungrabs = 0;
  std::unique_ptr<ShortcutTap> tap;
};

TEST_F(ShortcutTapTest, RefusedGrabsKeepNoTarget) {
  for (auto answer : {KeyboardGrab::Result::alreadyGrabbed, KeyboardGrab::Result::frozen,
                      KeyboardGrab::Result::notViewable, KeyboardGrab::Result::unavailable}) {
    Target target(true);
    auto& t = make(answer);
    EXPECT_FALSE(t.capture(target));
    EXPECT_FALSE(t.capturing());
    EXPECT_EQ(t.target(), nullptr);
  }
}

TEST_F(ShortcutTapTest, AHiddenWindowIsNotGrabbed) {
  Target hidden(false);
  EXPECT_FALSE(make().capture(hidden));
  // The refusal comes before the grab is asked at all.
  EXPECT_TRUE(grabs.empty());
}

TEST_F(ShortcutTapTest, ASecondWindowTakesTheGrabOverAndTheFirstCannotReleaseIt) {
  Target first(true);
  Target second(true);
  auto& t = make();
  ASSERT_TRUE(t.capture(first));
  ASSERT_TRUE(t.capture(first));
  EXPECT_EQ(grabs.size(), 1u) << "the same window is not grabbed twice";
  ASSERT_TRUE(t.capture(second));
  EXPECT_EQ(grabs, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(first.window.winId()),
                                               static_cast<std::uint32_t>(second.window.winId())}));
  // `first` lost the grab to `second`, so its release must change nothing. The takeover itself
  // made no ungrab either, hence 0 below.
  t.release(&first);
  EXPECT_TRUE(t.capturing());
  EXPECT_EQ(t.target(), &second);
  EXPECT_EQ(ungrabs, 0);
  t.release(&second);
  EXPECT_FALSE(t.capturing());
  EXPECT_EQ(ungrabs, 1);
  t.release();
  EXPECT_EQ(ungrabs, 1) << "nothing held, nothing let go";
}

TEST_F(ShortcutTapTest, TheApplicationsOwnTapOffscreenIsUnavailable) {
  Target target(true);
  auto offscreen = ShortcutTap::forApplication();
  EXPECT_FALSE(offscreen->capture(target));
  EXPECT_EQ(offscreen->target(), nullptr);
}

}  // namespace
}  // namespace tessaranth::ui
