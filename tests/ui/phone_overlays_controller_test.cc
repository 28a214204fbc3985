/*
 * Works the phone window's overlays with clicks and key presses and checks what arrives at the
 * controller's callbacks. The fixture builds a real controller on a manual queue, a fake video
 * layer and a fixed 1000 by 800 area. Tests write a state into the controller's model, which
 * decides what the overlays offer, then press a control and read the counters or the recorded
 * unlocks. The overlays are looked up afresh on every use, because setActions replaces them and
 * deletes the old ones.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_phone_video_layer.h"
#include "support/manual_queue.h"
#include "ui/phone_frame_view.h"
#include "ui/phone_lock_card.h"
#include "ui/phone_status_card.h"
#include "ui/phone_tool_button.h"
#include "ui/phone_toolbar.h"
#include "ui/phone_window_controller.h"
#include "ui/vem_button.h"
#include "ui/vem_toggle.h"

namespace tessaranth::ui {
namespace {

using Kind = PhoneScreen::Kind;
using Unlock = std::pair<std::optional<std::string>, bool>;

// The window controller with its real overlays, recording what reaches its callbacks.
class PhoneOverlaysControllerTest : public ::testing::Test {
 protected:
  PhoneOverlaysControllerTest() { make(true); }

  // May be called again within a test: the new controller takes the place of the one from the
  // constructor, on the same queue and video.
  void make(bool canRemember) {
    PhoneWindowController::Environment environment;
    environment.main = main.get();
    environment.primaryArea = [] { return std::optional<Rect>(Rect{0, 0, 1000, 800}); };
    environment.areaAt = [](Point) { return std::optional<Rect>(Rect{0, 0, 1000, 800}); };
    // Captured by value, since the environment's functions are called after this parameter is
    // gone.
    environment.canRemember = [canRemember] { return canRemember; };
    controller = PhoneWindowController::make(video, {}, environment);
    controller->onStop = [this] { ++stops; };
    controller->onAskAgain = [this] { ++askAgains; };
    controller->onUnlock = [this](std::optional<std::string> secret, bool remember) {
      unlocks.emplace_back(std::move(secret), remember);
    };
    // Runs what the set-up posted, so that tests start from a settled controller.
    main->runUntilIdle();
  }
  PhoneChromeModel& model() { return controller->model(); }
  PhoneToolbar& toolbar() {
    return *dynamic_cast<PhoneToolbar*>(controller->frameView().toolbar());
  }
  PhoneStatusCard& status() {
    return *dynamic_cast<PhoneStatusCard*>(controller->frameView().status());
  }
  // Puts the model in a state where the status card offers a lock card; the tests fetch the card
  // only after this.
  void lockedPhone() {
    model().screen = PhoneScreen(Kind::sharing);
    model().linked = true;
    model().locked = true;
    model().canUnlock = true;
    model().secure = true;
  }

  std::shared_ptr<test::ManualQueue> main = std::make_shared<test::ManualQueue>();
  std::shared_ptr<test::FakePhoneVideoLayer> layer = std::make_shared<test::FakePhoneVideoLayer>();
  // Members are initialised in the order they are declared, and this one is made from main and
  // layer, so both have to stand above it.
  std::shared_ptr<PhoneVideo> video = PhoneVideo::make(main, main, layer);
  std::shared_ptr<PhoneWindowController> controller;
  int stops = 0;
  int askAgains = 0;
  std::vector<Unlock> unlocks;
};

TEST_F(PhoneOverlaysControllerTest, ATypedUnlockWithRememberReachesTheControl) {
  lockedPhone();
  PhoneLockCard* card = status().lockCard();
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->rememberToggle()->isEnabled());
  QTest::keyClicks(card->entry(), "12 34");
  QTest::keyClick(card->entry(), Qt::Key_Return);
  // The space is part of the secret and has to arrive as typed. The true comes from the remember
  // toggle, which nobody touched.
  EXPECT_EQ(unlocks, std::vector<Unlock>{Unlock("12 34", true)});
}

TEST_F(PhoneOverlaysControllerTest, WithoutAKeyringTheLockCardCannotRemember) {
  make(false);
  lockedPhone();
  PhoneLockCard* card = status().lockCard();
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->rememberToggle()->isChecked());
  EXPECT_FALSE(card->rememberToggle()->isEnabled());
  QTest::keyClicks(card->entry(), "1234");
  card->submit();
  EXPECT_EQ(unlocks, std::vector<Unlock>{Unlock("1234", false)});
}

TEST_F(PhoneOverlaysControllerTest, StopAndAskAgainReachTheirCallbacks) {
  // click() acts on the button directly, so it works although the toolbar is hidden while no
  // picture shows.
  toolbar().button(PhoneToolbar::stop)->click();
  EXPECT_EQ(stops, 1);

  model().screen = PhoneScreen(Kind::requesting);
  ASSERT_EQ(status().leftButton()->label().toStdString(), "Cancel");
  status().leftButton()->click();
  // Cancelling a request goes through the same callback as stopping, so the count goes from 1 to
  // 2.
  EXPECT_EQ(stops, 2);

  model().screen = PhoneScreen::ended("denied");
  status().askButton()->click();
  EXPECT_EQ(askAgains, 1);
}

TEST_F(PhoneOverlaysControllerTest, NewActionsReplaceTheOverlaysAndTheOldOnesGo) {
  // A QPointer turns null when its object is deleted, so it can still be asked after the overlays
  // are gone.
  QPointer<QWidget> oldToolbar = controller->frameView().toolbar();
  QPointer<QWidget> oldStatus = controller->frameView().status();
  ASSERT_TRUE(oldToolbar && oldStatus);
  int fits = 0;
  PhoneFrameView::Actions actions;
  actions.fit = [&fits] { ++fits; };
  controller->frameView().setActions(std::move(actions));
  // The test runs no events after setActions, so the old overlays have to be deleted by the time
  // that call returns.
  EXPECT_TRUE(oldToolbar.isNull());
  EXPECT_TRUE(oldStatus.isNull());
  toolbar().button(PhoneToolbar::fit)->click();
  EXPECT_EQ(fits, 1);
  // The status card is over the screen while no picture shows; the toolbar waits for one.
  EXPECT_FALSE(status().isHidden());
  EXPECT_TRUE(toolbar().isHidden());
}

}  // namespace
}  // namespace tessaranth::ui
