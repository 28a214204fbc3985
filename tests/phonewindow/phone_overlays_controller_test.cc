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
#include "ui/quiet_button.h"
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
  for (int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown})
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

// A key clicked as the window system delivers it: to the widget that holds the keyboard.
void click(QWidget& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focus = window.focusWidget();
  ASSERT_NE(focus, nullptr);
  QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
}

// What holds the keyboard, as words for a failure.
std::string focusName(QWidget& window) {
  QWidget* focus = window.focusWidget();
  if (!focus) return "nothing";
  return focus->accessibleName().isEmpty() ? focus->metaObject()->className()
                                           : focus->accessibleName().toStdString();
}

// The lock card's forms over a live picture, whose keys would go to the phone.
struct LockForm {
  const char* what;
  bool canUnlock, secure, remembered;
};
const LockForm kLockForms[] = {
    {"typing", true, true, false},
    {"remembered", true, true, true},
    {"no PIN", true, false, false},
    {"no control", false, true, false},
};

TEST_F(PhoneOverlaysControllerTest, TabGoesRoundEveryControlOfTheLockCardBothWays) {
  for (const LockForm& form : kLockForms) {
    SCOPED_TRACE(form.what);
    make(true);
    sent.clear();
    lockedPhone();
    model().canUnlock = form.canUnlock;
    model().secure = form.secure;
    model().hasVideo = true;
    controller->show(true);
    controller->lockChanged(false, std::nullopt, form.remembered, false, std::nullopt);
    ASSERT_TRUE(controller->frameView().live());
    PhoneLockCard* card = status().lockCard();
    ASSERT_NE(card, nullptr);
    QWidget& window = controller->window();
    std::vector<QWidget*> order;
    if (card->typing()) {
      ASSERT_EQ(window.focusWidget(), card->entry());
      // "Unlock" takes the keyboard once there is something to send.
      QTest::keyClicks(card->entry(), "1234");
      order = {card->entry(), card->rememberToggle(), card->closeButton(), card->unlockButton()};
    } else {
      // Nothing to type: the card itself holds the keyboard until Tab reaches its buttons.
      ASSERT_EQ(window.focusWidget(), card) << focusName(window);
      order = {card->closeButton()};
      if (form.canUnlock) order.push_back(card->unlockButton());
      if (form.remembered) order.push_back(card->forgetButton());
    }
    const std::size_t count = order.size();
    std::size_t at = card->typing() ? 0 : count - 1;
    // Twice round forwards, then twice round backwards.
    for (std::size_t step = 0; step < 2 * count; ++step) {
      click(window, Qt::Key_Tab);
      at = (at + 1) % count;
      EXPECT_EQ(window.focusWidget(), order[at])
          << "after Tab " << step + 1 << ": " << focusName(window);
    }
    for (std::size_t step = 0; step < 2 * count; ++step) {
      click(window, Qt::Key_Backtab, Qt::ShiftModifier);
      at = (at + count - 1) % count;
      EXPECT_EQ(window.focusWidget(), order[at])
          << "after Shift+Tab " << step + 1 << ": " << focusName(window);
    }
    EXPECT_TRUE(unlocks.empty());
    EXPECT_EQ(inputOf(sent), std::vector<MsgType>{});
  }
}

TEST_F(PhoneOverlaysControllerTest, TheLockCardsKeysActOnTheCardAndNeverReachThePhone) {
  lockedPhone();
  model().hasVideo = true;
  controller->show(true);
  ASSERT_TRUE(controller->frameView().live());
  int closes = 0;
  int forgets = 0;
  controller->onClose = [&closes] { ++closes; };
  controller->onForgetUnlock = [&forgets] { ++forgets; };
  PhoneLockCard* card = status().lockCard();
  ASSERT_NE(card, nullptr);
  QWidget& window = controller->window();
  ASSERT_EQ(window.focusWidget(), card->entry());

  // Typed, the switch turned off with Space, "Unlock" pressed with Return.
  QTest::keyClicks(card->entry(), "1234");
  click(window, Qt::Key_Tab);
  ASSERT_EQ(window.focusWidget(), card->rememberToggle());
  click(window, Qt::Key_Space);
  EXPECT_FALSE(card->rememberToggle()->isChecked());
  click(window, Qt::Key_Space);
  EXPECT_TRUE(card->rememberToggle()->isChecked());
  click(window, Qt::Key_Space);
  click(window, Qt::Key_Tab);
  click(window, Qt::Key_Tab);
  ASSERT_EQ(window.focusWidget(), card->unlockButton());
  click(window, Qt::Key_Return);
  EXPECT_EQ(unlocks, std::vector<Unlock>{Unlock("1234", false)});
  // Sent: the entry empties and takes the keyboard back for the next try.
  EXPECT_EQ(window.focusWidget(), card->entry()) << focusName(window);

  // Return in the entry sends what it holds.
  QTest::keyClicks(card->entry(), "5678");
  click(window, Qt::Key_Return);
  EXPECT_EQ(unlocks.back(), Unlock("5678", false));

  // The remembered form: Tab reaches "Unlock", and Return and Space press it.
  controller->lockChanged(false, std::nullopt, true, false, std::nullopt);
  ASSERT_EQ(window.focusWidget(), card) << focusName(window);
  click(window, Qt::Key_Return);
  EXPECT_EQ(unlocks.back(), Unlock(std::nullopt, false));
  click(window, Qt::Key_Tab);
  click(window, Qt::Key_Tab);
  ASSERT_EQ(window.focusWidget(), card->unlockButton());
  click(window, Qt::Key_Return);
  click(window, Qt::Key_Space);
  EXPECT_EQ(unlocks.size(), 5u);
  click(window, Qt::Key_Tab);
  ASSERT_EQ(window.focusWidget(), card->forgetButton());
  click(window, Qt::Key_Return);
  EXPECT_EQ(forgets, 1);
  EXPECT_EQ(closes, 0);

  EXPECT_EQ(closes, 0);
  EXPECT_EQ(inputOf(sent), std::vector<MsgType>{});
}

TEST_F(PhoneOverlaysControllerTest, EscapeOnTheLockCardClosesTheWindowAsCloseDoes) {
  enum class At { entry, card, toggle, unlock, forget, close };
  struct Case {
    const char* what;
    bool remembered;
    At at;
    int key;
  };
  const Case cases[] = {
      {"Escape in the entry", false, At::entry, Qt::Key_Escape},
      {"Escape on the switch", false, At::toggle, Qt::Key_Escape},
      {"Escape on the card", true, At::card, Qt::Key_Escape},
      {"Escape on Unlock", true, At::unlock, Qt::Key_Escape},
      {"Escape on Use a different PIN", true, At::forget, Qt::Key_Escape},
      {"Return on Close", true, At::close, Qt::Key_Return},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(true);
    sent.clear();
    lockedPhone();
    model().hasVideo = true;
    controller->show(true);
    controller->lockChanged(false, std::nullopt, c.remembered, false, std::nullopt);
    int closes = 0;
    controller->onClose = [&closes] { ++closes; };
    PhoneLockCard* card = status().lockCard();
    ASSERT_NE(card, nullptr);
    QWidget* at = card;
    switch (c.at) {
      case At::entry:
        at = card->entry();
        break;
      case At::card:
        at = card;
        break;
      case At::toggle:
        at = card->rememberToggle();
        break;
      case At::unlock:
        at = card->unlockButton();
        break;
      case At::forget:
        at = card->forgetButton();
        break;
      case At::close:
        at = card->closeButton();
        break;
    }
    at->setFocus(Qt::OtherFocusReason);
    QWidget& window = controller->window();
    ASSERT_EQ(window.focusWidget(), at);
    click(window, c.key);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(unlocks.empty());
    EXPECT_EQ(inputOf(sent), std::vector<MsgType>{});
  }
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
