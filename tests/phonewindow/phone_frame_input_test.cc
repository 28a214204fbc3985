/*
 * Checks what mouse, wheel and key input on the frame view turns into. The helpers build Qt events
 * and hand them to the view synchronously, so rig.sent already holds the resulting messages when
 * the next line compares them with encoded bytes built by touch and nav. Tests with several rows
 * share one rig and clear rig.sent between rows. Time passes through rig.main, which matters for
 * the wheel, whose finger lifts after a delay.
 */
#include "phonewindow/phone_frame_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <optional>
#include <string>
#include <vector>

#include "phone_window_checks.h"
#include "phonewindow/phone_frame_view.h"

namespace tessaranth::ui {
namespace {

using testing::FrameViewRig;
using Sent = std::vector<std::pair<MsgType, Bytes>>;

// x and y are fractions of the picture from its left and top. They are narrowed to float because
// the comparison is on encoded bytes, where a difference in the last bit would fail.
std::pair<MsgType, Bytes> touch(PhoneTouchAction action, double x, double y) {
  return {MsgType::phoneTouch,
          PhoneMsg::touch(action, 0, static_cast<float>(x), static_cast<float>(y))};
}
std::pair<MsgType, Bytes> nav(PhoneNav button) {
  return {MsgType::phoneNav, Bytes{static_cast<std::uint8_t>(button)}};
}

void mouse(QWidget& view, QEvent::Type type, QPointF at, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, view.mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(&view, &event);
}

// Sends a key press the way the window system does: first the shortcut override, then the press
// when nothing claimed it as a shortcut. Returns whether the view claimed the override.
bool press(QWidget& view, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
  QKeyEvent override(QEvent::ShortcutOverride, key, modifiers, text);
  // A new event counts as accepted, so without this the return value would be true even when the
  // view left the override alone.
  override.ignore();
  QApplication::sendEvent(&view, &override);
  // The press goes out whatever the override gave, so a row with an unclaimed key also proves that
  // the press itself sends nothing.
  QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(&view, &event);
  return override.isAccepted();
}

class PhoneFrameInputTest : public ::testing::Test {
 protected:
  void SetUp() override { live(true); }
  // Both settings keep the link, so a test that switches this off differs from a live one in the
  // screen kind alone.
  void live(bool on) {
    rig.model.screen = PhoneScreen(on ? PhoneScreen::Kind::sharing : PhoneScreen::Kind::ready);
    rig.model.linked = true;
  }
  QPointF inPicture(double fx, double fy) const {
    const QRectF s = rig.screen();
    return {s.left() + fx * s.width(), s.top() + fy * s.height()};
  }

  FrameViewRig rig;
};

TEST_F(PhoneFrameInputTest, ALeftClickDragIsOneFingerClampedToThePicture) {
  const QPointF down = inPicture(0.25, 0.5);
  mouse(rig.view, QEvent::MouseButtonPress, down, Qt::LeftButton, Qt::LeftButton);
  mouse(rig.view, QEvent::MouseMove, inPicture(0.5, 0.75), Qt::NoButton, Qt::LeftButton);
  // This point lies left of and below the picture. The finger stays down and its place is clamped
  // on each axis, giving (0, 1) for the move and for the release.
  mouse(rig.view, QEvent::MouseMove, QPointF(-40, 5000), Qt::NoButton, Qt::LeftButton);
  mouse(rig.view, QEvent::MouseButtonRelease, QPointF(-40, 5000), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(
      rig.sent,
      (Sent{touch(PhoneTouchAction::down, 0.25, 0.5), touch(PhoneTouchAction::move, 0.5, 0.75),
            touch(PhoneTouchAction::move, 0, 1), touch(PhoneTouchAction::up, 0, 1)}));
}

TEST_F(PhoneFrameInputTest, ButtonsAndPlacesOfAClick) {
  const struct {
    const char* name;
    bool live;
    QPointF at;
    Qt::MouseButton button;
    Sent expected;
    bool resizing;
  } cases[] = {
      {"right gives back",
       true,
       inPicture(0.5, 0.5),
       Qt::RightButton,
       {nav(PhoneNav::back)},
       false},
      {"right while not live", false, inPicture(0.5, 0.5), Qt::RightButton, {}, false},
      {"middle gives home",
       true,
       inPicture(0.5, 0.5),
       Qt::MiddleButton,
       {nav(PhoneNav::home)},
       false},
      {"extra button gives home",
       true,
       inPicture(0.5, 0.5),
       Qt::BackButton,
       {nav(PhoneNav::home)},
       false},
      {"left while not live", false, inPicture(0.5, 0.5), Qt::LeftButton, {}, false},
      {"left on the frame", true, QPointF(200, 30), Qt::LeftButton, {}, false},
      {"a corner starts a resize", true, QPointF(10, 10), Qt::LeftButton, {}, true},
  };
  for (const auto& c : cases) {
    rig.sent.clear();
    live(c.live);
    mouse(rig.view, QEvent::MouseButtonPress, c.at, c.button, c.button);
    // Compared before the release, so only what the press sends is checked; whatever the release
    // adds is dropped by the clear at the start of the next row.
    EXPECT_EQ(rig.sent, c.expected) << c.name;
    EXPECT_EQ(rig.view.input().resizing(), c.resizing) << c.name;
    mouse(rig.view, QEvent::MouseButtonRelease, c.at, c.button, Qt::NoButton);
    EXPECT_FALSE(rig.view.input().resizing()) << c.name;
  }
}

// The wheel becomes a finger at the pointer that moves 28 points per notch. On a screen 421 points
// high that is about 0.0665, so the finger goes from 0.5 to 0.4335 and then to 0.3670.
TEST_F(PhoneFrameInputTest, WheelNotchesDragOneFingerThatLiftsAfterSilence) {
  const double height = rig.screen().height();
  auto notch = [&] {
    // The pixel delta is null, so the distance has to come from the angle, where 120 is one
    // standard notch.
    QWheelEvent event(inPicture(0.5, 0.5), rig.view.mapToGlobal(inPicture(0.5, 0.5)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&rig.view, &event);
  };
  notch();
  const double first = 0.5 - 28 / height;
  EXPECT_EQ(rig.sent, (Sent{touch(PhoneTouchAction::down, 0.5, 0.5),
                            touch(PhoneTouchAction::move, 0.5, first)}));
  rig.sent.clear();
  rig.main->advance(std::chrono::milliseconds(60));
  notch();
  EXPECT_EQ(rig.sent, (Sent{touch(PhoneTouchAction::move, 0.5, first - 28 / height)}));
  rig.sent.clear();
  // By the end of this step 160 ms have passed since the first notch but 100 ms since the second.
  // That nothing lifts yet shows that the second notch started the wait again.
  rig.main->advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(rig.sent.empty());
  rig.main->advance(std::chrono::milliseconds(60));
  EXPECT_EQ(rig.sent, (Sent{touch(PhoneTouchAction::up, 0.5, first - 28 / height)}));
}

TEST_F(PhoneFrameInputTest, ReleaseLiftsEveryFinger) {
  mouse(rig.view, QEvent::MouseButtonPress, inPicture(0.3, 0.3), Qt::LeftButton, Qt::LeftButton);
  rig.sent.clear();
  rig.view.releaseTouches();
  // The cancel carries the middle of the picture, not the finger's place at (0.3, 0.3). The second
  // call sends nothing because no finger is left down.
  EXPECT_EQ(rig.sent, (Sent{touch(PhoneTouchAction::cancel, 0.5, 0.5)}));
  rig.sent.clear();
  rig.view.releaseTouches();
  EXPECT_TRUE(rig.sent.empty());
}

TEST_F(PhoneFrameInputTest, KeysWhileLive) {
  const struct {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    // With Control held the text is a control character, so a key that comes with text is not by
    // that alone typed text.
    QString text;
    bool claimed;
    Sent expected;
  } cases[] = {
      {"ctrl shift z",
       Qt::Key_Z,
       Qt::ControlModifier | Qt::ShiftModifier,
       "\x1a",
       true,
       {{MsgType::phoneKey, PhoneMsg::key(54, true, 0x1001)},
        {MsgType::phoneKey, PhoneMsg::key(54, false, 0x1001)}}},
      {"tab stays in the view",
       Qt::Key_Tab,
       Qt::NoModifier,
       "\t",
       true,
       {{MsgType::phoneKey, PhoneMsg::key(61, true, 0)},
        {MsgType::phoneKey, PhoneMsg::key(61, false, 0)}}},
      {"typed text",
       Qt::Key_A,
       Qt::NoModifier,
       "a",
       true,
       {{MsgType::phoneText, PhoneMsg::text("a", false)}}},
      {"escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", true, {nav(PhoneNav::back)}},
      {"ctrl q goes to the menus", Qt::Key_Q, Qt::ControlModifier, "\x11", false, {}},
      {"super a", Qt::Key_A, Qt::MetaModifier, "a", false, {}},
  };
  for (const auto& c : cases) {
    rig.sent.clear();
    EXPECT_EQ(press(rig.view, c.key, c.modifiers, c.text), c.claimed) << c.name;
    EXPECT_EQ(rig.sent, c.expected) << c.name;
  }
}

TEST_F(PhoneFrameInputTest, PasteTypesTheClipboardAndCloseClosesEvenWhenNotLive) {
  QGuiApplication::clipboard()->setText(QStringLiteral("from here"));
  press(rig.view, Qt::Key_V, Qt::ControlModifier, "\x16");
  EXPECT_EQ(rig.sent, (Sent{{MsgType::phoneText, PhoneMsg::text("from here", true)}}));

  int closes = 0;
  PhoneFrameView::Actions actions;
  actions.close = [&] { ++closes; };
  rig.view.setActions(actions);
  live(false);
  rig.sent.clear();
  press(rig.view, Qt::Key_W, Qt::ControlModifier, "\x17");
  EXPECT_EQ(closes, 1);
  press(rig.view, Qt::Key_V, Qt::ControlModifier, "\x16");
  EXPECT_TRUE(rig.sent.empty());
}

TEST_F(PhoneFrameInputTest, ReturnWhileNotLiveAsksAgainOrUnlocks) {
  using Kind = PhoneScreen::Kind;
  const struct {
    const char* name;
    PhoneScreen screen;
    // When the phone is locked, Return unlocks instead of asking, provided that no unlock is under
    // way and that either no PIN is needed or a readable one is remembered. Otherwise the key does
    // nothing.
    bool linked, locked, secure, remembered, canUnlock, unlocking;
    int asks, unlocks;
    bool unreadable = false;  // the keyring could not give the remembered PIN
  } cases[] = {
      {"ready asks", PhoneScreen(Kind::ready), true, false, false, false, false, false, 1, 0},
      {"ended asks", PhoneScreen::ended("stopped"), true, false, false, false, false, false, 1, 0},
      {"asking does nothing", PhoneScreen(Kind::asking), true, false, false, false, false, false, 0,
       0},
      {"not linked does nothing", PhoneScreen(Kind::ready), false, false, false, false, false,
       false, 0, 0},
      {"lock without a PIN unlocks", PhoneScreen::ended("locked"), true, true, false, false, true,
       false, 0, 1},
      {"PIN remembered unlocks", PhoneScreen::ended("locked"), true, true, true, true, true, false,
       0, 1},
      {"PIN not remembered does nothing", PhoneScreen::ended("locked"), true, true, true, false,
       true, false, 0, 0},
      {"PIN the keyring could not give does nothing", PhoneScreen::ended("locked"), true, true,
       true, true, true, false, 0, 0, true},
      {"unlocking does nothing", PhoneScreen::ended("locked"), true, true, false, false, true, true,
       0, 0},
  };
  for (const auto& c : cases) {
    int asks = 0, unlocks = 0;
    PhoneFrameView::Actions actions;
    actions.askAgain = [&] { ++asks; };
    // Return hands over no secret and does not ask for one to be remembered, even in the row where
    // a PIN is remembered.
    actions.unlock = [&](std::optional<std::string> secret, bool remember) {
      EXPECT_FALSE(secret.has_value());
      EXPECT_FALSE(remember);
      ++unlocks;
    };
    // The callbacks refer to this row's counters, so they are replaced before the key is pressed.
    rig.view.setActions(actions);
    rig.model.screen = c.screen;
    rig.model.linked = c.linked;
    rig.model.locked = c.locked;
    rig.model.secure = c.secure;
    rig.model.remembered = c.remembered;
    rig.model.rememberedUnreadable = c.unreadable;
    rig.model.canUnlock = c.canUnlock;
    rig.model.unlocking = c.unlocking;
    rig.sent.clear();
    press(rig.view, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(asks, c.asks) << c.name;
    EXPECT_EQ(unlocks, c.unlocks) << c.name;
    EXPECT_TRUE(rig.sent.empty()) << c.name;
  }
}

}  // namespace
}  // namespace tessaranth::ui
