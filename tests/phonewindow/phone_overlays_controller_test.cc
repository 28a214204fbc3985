#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "phonewindow/phone_frame_view.h"
#include "phonewindow/phone_lock_card.h"
#include "phonewindow/phone_status_card.h"
#include "phonewindow/phone_tool_button.h"
#include "phonewindow/phone_toolbar.h"
#include "phonewindow/phone_window_controller.h"
#include "support/fake_phone_video_layer.h"
#include "support/manual_queue.h"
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

  void make(bool canRemember) {
    keyring = canRemember;
    PhoneWindowController::Environment environment;
    environment.main = main.get();
    environment.primaryArea = [] { return std::optional<Rect>(Rect{0, 0, 1000, 800}); };
    environment.areaAt = [](Point) { return std::optional<Rect>(Rect{0, 0, 1000, 800}); };
    environment.canRemember = [this] { return keyring; };
    controller = PhoneWindowController::make(
        video, [this](MsgType type, Bytes payload) { sent.emplace_back(type, std::move(payload)); },
        environment);
    controller->onStop = [this] { ++stops; };
    controller->onAskAgain = [this] { ++askAgains; };
    controller->onUnlock = [this](std::optional<std::string> secret, bool remember) {
      unlocks.emplace_back(std::move(secret), remember);
    };
    main->runUntilIdle();
  }
  PhoneChromeModel& model() { return controller->model(); }
  PhoneToolbar& toolbar() {
    return *dynamic_cast<PhoneToolbar*>(controller->frameView().toolbar());
  }
  PhoneStatusCard& status() {
    return *dynamic_cast<PhoneStatusCard*>(controller->frameView().status());
  }
  void lockedPhone() {
    model().screen = PhoneScreen(Kind::sharing);
    model().linked = true;
    model().locked = true;
    model().canUnlock = true;
    model().secure = true;
  }

  std::shared_ptr<test::ManualQueue> main = std::make_shared<test::ManualQueue>();
  std::shared_ptr<test::FakePhoneVideoLayer> layer = std::make_shared<test::FakePhoneVideoLayer>();
  std::shared_ptr<PhoneVideo> video = PhoneVideo::make(main, main, layer);
  std::shared_ptr<PhoneWindowController> controller;
  // What the window's canRemember answers.
  bool keyring = true;
  int stops = 0;
  int askAgains = 0;
  std::vector<Unlock> unlocks;
  std::vector<std::pair<MsgType, Bytes>> sent;
};

// A key press as the window system delivers it: the shortcut override first, then the press; each
// goes up from `widget` through its parents while nobody takes it.
void press(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           const QString& text = {}) {
  QKeyEvent override(QEvent::ShortcutOverride, key, modifiers, text);
  override.ignore();
  QApplication::sendEvent(widget, &override);
  QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(widget, &event);
}

void mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// What reached the phone as input (keys, text, navigation, touches).
std::vector<MsgType> inputOf(const std::vector<std::pair<MsgType, Bytes>>& sent) {
  std::vector<MsgType> input;
  for (const auto& [type, payload] : sent) {
    if (type == MsgType::phoneKey || type == MsgType::phoneText || type == MsgType::phoneNav ||
        type == MsgType::phoneTouch)
      input.push_back(type);
  }
  return input;
}

TEST_F(PhoneOverlaysControllerTest, ATypedUnlockWithRememberReachesTheControl) {
  lockedPhone();
  PhoneLockCard* card = status().lockCard();
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->rememberToggle()->isEnabled());
  QTest::keyClicks(card->entry(), "12 34");
  QTest::keyClick(card->entry(), Qt::Key_Return);
  EXPECT_EQ(unlocks, std::vector<Unlock>{Unlock("12 34", true)});
}

TEST_F(PhoneOverlaysControllerTest, KeysTypedIntoTheLockCardNeverReachThePhone) {
  // The phone locked while it goes on sharing: the frame view's keys would go to it.
  lockedPhone();
  model().hasVideo = true;
  controller->show(true);
  ASSERT_TRUE(controller->frameView().live());
  // As the host does: the unlock is under way as soon as it is asked for.
  controller->onUnlock = [this](std::optional<std::string> secret, bool remember) {
    unlocks.emplace_back(std::move(secret), remember);
    controller->lockChanged(true, std::nullopt, false, false, std::nullopt);
  };
  PhoneLockCard* card = status().lockCard();
  ASSERT_NE(card, nullptr);
  QWidget& window = controller->window();
  ASSERT_EQ(window.focusWidget(), card->entry());

  QTest::keyClicks(card->entry(), "1234");
  // Keys the entry has no use for go no further than the card.
  for (int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Escape})
    press(card->entry(), key);
  press(card->entry(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  EXPECT_EQ(unlocks, std::vector<Unlock>{Unlock("1234", true)});
  // The entry rests during the unlock, and the card keeps the keyboard: a second Return and
  // further keys do nothing.
  QWidget* focus = window.focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus == card || card->isAncestorOf(focus)) << focus->metaObject()->className();
  press(focus, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  press(focus, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  press(focus, Qt::Key_Left);
  EXPECT_EQ(unlocks.size(), 1u);
  EXPECT_EQ(inputOf(sent), std::vector<MsgType>{});

  // The refusal gives the entry back the keyboard; the window's own keys still act from the card.
  controller->lockChanged(false, std::string("wrong"), false, false, std::nullopt);
  EXPECT_EQ(window.focusWidget(), card->entry());
  bool closed = false;
  controller->onClose = [&closed] { closed = true; };
  press(card->entry(), Qt::Key_W, Qt::ControlModifier, QStringLiteral("\x17"));
  EXPECT_TRUE(closed);
  EXPECT_EQ(inputOf(sent), std::vector<MsgType>{});
}

TEST_F(PhoneOverlaysControllerTest, ACardOverThePictureTakesNoPointerInput) {
  lockedPhone();
  model().hasVideo = true;
  controller->show(true);
  PhoneFrameView& view = controller->frameView();
  ASSERT_TRUE(view.live());
  PhoneLockCard* card = status().lockCard();
  ASSERT_NE(card, nullptr);
  // The card's middle, over the picture (the events go to the card itself, as on its background).
  const QPointF inCard = QRectF(card->rect()).center();
  ASSERT_TRUE(status().geometry().contains(card->mapTo(&view, inCard.toPoint())));
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    mouse(card, QEvent::MouseButtonPress, inCard, button, button);
    mouse(card, QEvent::MouseMove, inCard + QPointF(5, 5), Qt::NoButton, button);
    mouse(card, QEvent::MouseButtonRelease, inCard + QPointF(5, 5), button, Qt::NoButton);
  }
  QWheelEvent wheel(inCard, card->mapToGlobal(inCard), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(card, &wheel);
  main->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(inputOf(sent), std::vector<MsgType>{});

  // Once the phone is unlocked the card goes, and the same click is a touch again.
  PhoneState unlocked;
  unlocked.sharing = true;
  unlocked.lockKnown = true;
  controller->update(unlocked, PhoneScreen(Kind::sharing), true);
  model().hasVideo = true;
  controller->lockChanged(false, std::nullopt, false, false, std::nullopt);
  ASSERT_TRUE(status().isHidden());
  const QPointF middle = view.rect().center();
  mouse(&view, QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
  mouse(&view, QEvent::MouseButtonRelease, middle, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(inputOf(sent), (std::vector<MsgType>{MsgType::phoneTouch, MsgType::phoneTouch}));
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

  // A keyring that starts while the window is open can keep the next one.
  keyring = true;
  controller->lockChanged(false, std::nullopt, false, false, std::nullopt);
  EXPECT_TRUE(card->rememberToggle()->isEnabled());
  EXPECT_TRUE(card->rememberToggle()->isChecked());
  QTest::keyClicks(card->entry(), "5678");
  card->submit();
  EXPECT_EQ(unlocks.back(), Unlock("5678", true));
}

TEST_F(PhoneOverlaysControllerTest, StopAndAskAgainReachTheirCallbacks) {
  toolbar().button(PhoneToolbar::stop)->click();
  EXPECT_EQ(stops, 1);

  model().screen = PhoneScreen(Kind::requesting);
  ASSERT_EQ(status().leftButton()->label().toStdString(), "Cancel");
  status().leftButton()->click();
  EXPECT_EQ(stops, 2);

  model().screen = PhoneScreen::ended("denied");
  status().askButton()->click();
  EXPECT_EQ(askAgains, 1);
}

TEST_F(PhoneOverlaysControllerTest, NewActionsReplaceTheOverlaysAndTheOldOnesGo) {
  QPointer<QWidget> oldToolbar = controller->frameView().toolbar();
  QPointer<QWidget> oldStatus = controller->frameView().status();
  ASSERT_TRUE(oldToolbar && oldStatus);
  int fits = 0;
  PhoneFrameView::Actions actions;
  actions.fit = [&fits] { ++fits; };
  controller->frameView().setActions(std::move(actions));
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
