/*
 * Checks that ShortcutTap takes Alt+Tab away from another X client's passive key grab while it
 * captures, and that the keyboard is free again after each way out. The fixture joins a view rig
 * with a tap; GrabbingClient plays the window manager or a screen locker on the same display. Keys
 * are posted to the display, and the tests look at which side saw them.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QMenu>

#include "platform/keyboard_grab_probe.h"
#include "viewerwindow/shortcut_tap.h"
#include "wm_view_rig.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;
using testing::GrabbingClient;
using testing::WmViewRig;

constexpr XKeycode kAltL = 64;
constexpr XKeycode kTab = 23;
// The view reports Tab as 48, while the key posted to the display is X keycode 23.
constexpr std::uint16_t kMacTab = 48;
constexpr std::uint16_t kMod1 = XCB_MOD_MASK_1;

class ShortcutTapWmTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig.ready()) << "the window never became active"; }

  void altTab() {
    // Alt goes down before Tab so that the press carries Mod1 and matches the passive grab on Mod1
    // with Tab.
    rig.post(kAltL, true);
    rig.tap(kTab);
    rig.post(kAltL, false);
  }
  // Whether some other client could take the keyboard now: false while the tap holds it.
  bool keyboardFree() {
    // The probe needs a connection of its own, because it reports grabs held by others. If opening
    // fails, std::get throws, so a broken connection cannot pass for a free keyboard.
    auto opened = XConnection::open(rig.display);
    auto& connection = *std::get<std::unique_ptr<XConnection>>(opened);
    return !keyboardGrabbedByOther(connection);
  }

  // Declared before the tap, so the tap is destroyed first, while the rig it may have captured
  // still exists.
  WmViewRig rig;
  std::unique_ptr<ShortcutTap> tap = ShortcutTap::forApplication();
};

TEST_F(ShortcutTapWmTest, AltTabGoesToTheWindowManagerWithoutCaptureAndToTheHostWithIt) {
  GrabbingClient windowManager(rig.display);
  windowManager.grabKey(kMod1, kTab);

  altTab();
  EXPECT_TRUE(windowManager.pressed(kTab, 5s)) << "the passive grab takes Alt+Tab";
  EXPECT_FALSE(rig.viewSent(kMacTab, KeyState::down, 300ms));

  ASSERT_TRUE(tap->capture(rig));
  EXPECT_TRUE(tap->capturing());
  altTab();
  EXPECT_TRUE(rig.viewSent(kMacTab, KeyState::down)) << "the view gets Tab with the grab";
  EXPECT_TRUE(rig.viewSent(kMacTab, KeyState::up));
  EXPECT_FALSE(windowManager.pressed(kTab, 300ms));
  EXPECT_TRUE(rig.view->modifiersDown().empty()) << "Alt went down and up on the host";
}

TEST_F(ShortcutTapWmTest, AnotherProgramsGrabMakesCaptureFail) {
  GrabbingClient locker(rig.display);
  ASSERT_TRUE(locker.grabKeyboard());
  EXPECT_FALSE(tap->capture(rig));
  EXPECT_FALSE(tap->capturing());
  // A failed capture must leave no target behind, or the tap would name a view that holds nothing.
  EXPECT_EQ(tap->target(), nullptr);
  locker.ungrabKeyboard();
  EXPECT_TRUE(tap->capture(rig)) << "a later capture tries again";
}

TEST_F(ShortcutTapWmTest, TheGrabIsGivenBackOnEveryWayOut) {
  const struct {
    const char* name;
    std::function<void(WmViewRig&)> leave;
  } cases[] = {
      {"release", [](WmViewRig&) {}},
      {"a dialog opens",
       [](WmViewRig& r) {
         auto* dialog = new QDialog(r.window.get());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->show();
       }},
      {"a menu opens",
       [](WmViewRig& r) {
         auto* menu = new QMenu(r.window.get());
         menu->addAction("one");
         menu->setAttribute(Qt::WA_DeleteOnClose);
         menu->popup(r.window->geometry().center());
       }},
      {"another window takes the focus",
       [](WmViewRig&) {
         auto* other = new QWidget;
         other->setAttribute(Qt::WA_DeleteOnClose);
         other->show();
         other->activateWindow();
       }},
      {"the window closes", [](WmViewRig& r) { r.window->close(); }},
  };
  for (const auto& c : cases) {
    WmViewRig& r = rig;
    // A case that closes the window would leave the next one nothing to capture for, so it is
    // shown and activated again.
    if (!r.window->isVisible()) {
      r.window->show();
      r.window->activateWindow();
    }
    ASSERT_TRUE(r.ready()) << c.name;
    int released = 0;
    tap->onReleased = [&] { ++released; };
    ASSERT_TRUE(tap->capture(r)) << c.name;
    EXPECT_FALSE(keyboardFree()) << c.name;
    // The explicit release is done here because a case receives only the rig, not the tap.
    if (std::string(c.name) == "release") {
      tap->release(&r);
    } else {
      c.leave(r);
      EXPECT_TRUE(testing::settle([&] { return !tap->capturing(); })) << c.name;
      EXPECT_EQ(released, 1) << c.name;
    }
    // A menu holds a grab of its own while it is open: the keyboard is checked once it is gone.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      // WA_DeleteOnClose deletes these widgets, so nothing carries over into the next case.
      if (top != r.window.get()) top->close();
    }
    testing::settle([] { return QApplication::activePopupWidget() == nullptr; });
    EXPECT_TRUE(keyboardFree()) << c.name;
  }
}

TEST_F(ShortcutTapWmTest, TheDestructorGivesTheGrabBack) {
  ASSERT_TRUE(tap->capture(rig));
  EXPECT_FALSE(keyboardFree());
  tap.reset();
  EXPECT_TRUE(keyboardFree());
}

TEST_F(ShortcutTapWmTest, AReleaseFromAnotherWindowLeavesTheGrab) {
  struct Other : ShortcutTarget {
    std::string shortcutTargetName() const override { return "other"; }
    QWidget* shortcutWindow() const override { return nullptr; }
  } other;
  ASSERT_TRUE(tap->capture(rig));
  // The release names a target that never captured, so it must change nothing. Without an
  // argument, as below, it drops whichever target holds the grab.
  tap->release(&other);
  EXPECT_TRUE(tap->capturing());
  EXPECT_EQ(tap->target(), &rig);
  tap->release();
  EXPECT_FALSE(tap->capturing());
  EXPECT_TRUE(keyboardFree());
}

}  // namespace
}  // namespace tessaranth::ui
