/*
 * Feeds a RemoteView synthetic mouse, wheel, gesture, key, focus and drop events and checks what
 * comes out: the records its session was sent, the keys and buttons it counts as held, its picture
 * rectangle and its cursor. A test first sets the session's fields (online, relayed, the host's
 * caps), then sends events through the rig and compares `sent`, where the order of records matters
 * as much as their content. Time is the rig's manual queue, so pacing and click counting move on
 * only when a test calls advance(). Held keys, the last point and a running glide are state of the
 * view, which is why many table tests build a new rig for each case.
 */
#include "viewerwindow/remote_view.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QUrl>
#include <chrono>
#include <string>
#include <vector>

#include "remote_view_rig.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;
using testing::Record;
using testing::Records;
using testing::RemoteViewRig;

// X keycodes (evdev + 8) of the keys the tests press.
constexpr int kA = 38;
// Records carry other numbers for the same keys: A (38) goes out as 0, B (56) as 11, Tab (23) as
// 48 and the left Shift (50) as 56. So 56 means B when pressed here and Shift in an expected
// record.
constexpr int kB = 56;
constexpr int kTab = 23;
constexpr int kControlL = 37;
constexpr int kAltL = 64;
constexpr int kSuperL = 133;
constexpr int kShiftL = 50;

// `code` is the number the host gets, not the X keycode that the rig's key() takes.
Record keyRecord(std::uint16_t code, KeyState state, std::uint32_t flags) {
  return {MsgType::key, ViewerMsg::key(code, state, flags)};
}
// `number` counts from 0 for the left button; an up carries the click count of its press too.
Record buttonRecord(std::uint8_t number, bool down, int clicks) {
  return {MsgType::mouseButton, ViewerMsg::button(number, down, clicks)};
}
// `x` and `y` are fractions of the picture, not pixels: 400 of 1600 is 0.25. Records are compared
// exactly, so an expected value has to narrow to the very float the view sent.
Record moveRecord(double x, double y) {
  return {MsgType::mouseAbs, ViewerMsg::mouseAbs(static_cast<float>(x), static_cast<float>(y))};
}

// Keeps the order of the records. It is for tests where a position record goes ahead of the one in
// question, or may do so.
Records ofType(const Records& records, MsgType type) {
  Records out;
  for (const auto& record : records) {
    if (record.first == type) out.push_back(record);
  }
  return out;
}

// Each test gets a new fixture and with it a new rig: online, no caps, no video size. The default
// view of 1600 × 1000 is exactly 16 × 10, so the picture fills it without bars.
class RemoteViewTest : public ::testing::Test {
 protected:
  // The view point at a fraction of the picture.
  QPointF at(double fx, double fy) const {
    // Read anew on each call, so a point follows the latest layout. In the default rig at(0.25,
    // 0.5) is (400, 500).
    const QRect r = rig.view->pictureRect();
    return {r.x() + fx * r.width(), r.y() + fy * r.height()};
  }

  RemoteViewRig rig;
};

// The video is scaled to fit, centred, and its edges rounded outwards to whole pixels. 1920 × 1080
// in 1600 × 1000 scales to 1600 × 900, which leaves 100 rows, 50 above and 50 below. 800 × 500 in
// 801 × 500 would span 0.5 to 800.5 and so becomes 0 to 801.
TEST_F(RemoteViewTest, ThePictureRectangleFitsTheVideoIntegrally) {
  const struct {
    int width, height;
    ScreenSize video;
    QRect expected;
  } cases[] = {
      {1600, 900, {}, QRect(80, 0, 1440, 900)},  // no video yet: 16 × 10
      {1600, 1000, {1920, 1080}, QRect(0, 50, 1600, 900)},
      {801, 500, {800, 500}, QRect(0, 0, 801, 500)},
      {1000, 1000, {1000, 333}, QRect(0, 333, 1000, 334)},  // 333.5 wide band: outwards
  };
  for (const auto& c : cases) {
    // Set before the resize, whose updateLayout() has to find the new video size.
    rig.session->video = c.video;
    rig.resize(c.width, c.height);
    EXPECT_EQ(rig.view->pictureRect(), c.expected) << c.width << "x" << c.height;
  }
}

TEST_F(RemoteViewTest, TheSinkWantsThePictureRectangleAndTellsTheSessionWhenItChanges) {
  // The sink is the one the view itself gave the session; the lines below dereference it.
  ASSERT_TRUE(rig.session->sink);
  EXPECT_EQ(rig.session->sink->wantedSize(), (ScreenSize{1600, 1000}));
  // A baseline, not zero: building the rig has already laid the view out once.
  const int resized = rig.session->resized;
  rig.view->updateLayout();
  EXPECT_EQ(rig.session->resized, resized) << "an unchanged size asks for nothing";
  // Without a video the picture is 16 × 10, so 800 wide gives 500 high. The size wanted is that of
  // the picture, not of the 800 × 800 view.
  rig.resize(800, 800);
  EXPECT_EQ(rig.session->sink->wantedSize(), (ScreenSize{800, 500}));
  EXPECT_EQ(rig.session->resized, resized + 1);
}

// The first move goes at once and opens an interval; later moves within it only replace the
// waiting position, which goes when the interval ends.
TEST_F(RemoteViewTest, MovesAreCoalescedPerLinkKind) {
  // 8 ms on a direct link, 1/60 s on a relayed one (written out, so that a change of the
  // product's constant shows).
  const struct {
    bool relayed;
    Duration interval;
  } cases[] = {{false, 8ms}, {true, std::chrono::nanoseconds(16'666'667)}};
  for (const auto& c : cases) {
    // A new view has sent no move yet, so its first one has no interval to wait for.
    RemoteViewRig r;
    r.session->isRelayed = c.relayed;
    const QRect pic = r.view->pictureRect();
    r.moveTo(QPointF(pic.x() + 100, pic.y() + 100));
    ASSERT_EQ(r.session->sent.size(), 1u) << "the first move after a pause goes at once";
    r.main.advance(3ms);
    r.moveTo(QPointF(pic.x() + 200, pic.y() + 100));
    r.moveTo(QPointF(pic.x() + 400, pic.y() + 100));
    EXPECT_EQ(r.session->sent.size(), 1u);
    // 3 ms have passed since the first record, so this stops one nanosecond short of the interval:
    // on a direct link 3 ms + 4.999999 ms of 8 ms.
    r.main.advance(c.interval - 3ms - 1ns);
    EXPECT_EQ(r.session->sent.size(), 1u) << "relayed " << c.relayed;
    r.main.advance(1ns);
    ASSERT_EQ(r.session->sent.size(), 2u) << "relayed " << c.relayed;
    // The move to 200 was overwritten by the one to 400 and never goes out: 400 / 1600 = 0.25 and
    // 100 / 1000 = 0.1.
    EXPECT_EQ(r.session->sent[1], moveRecord(400.0 / pic.width(), 100.0 / pic.height()))
        << "the newest position of the burst";
  }
}

TEST_F(RemoteViewTest, AnUnchangedPointIsNotSentAgain) {
  rig.moveTo(at(0.25, 0.5));
  // A second is far beyond either interval, so a record missing below is due to the unchanged
  // point and not to pacing.
  rig.main.advance(1s);
  // Outside the picture it clamps to the same edge point as before.
  rig.moveTo(QPointF(-30, at(0, 0.5).y()));
  rig.main.advance(1s);
  // x = -60 clamps to 0 just as -30 did, so the four moves make three records.
  rig.moveTo(QPointF(-60, at(0, 0.5).y()));
  rig.main.advance(1s);
  // The same point as the first move, yet it goes: the comparison is with the last point sent,
  // which is now the left edge.
  rig.moveTo(at(0.25, 0.5));
  EXPECT_EQ(rig.session->sent,
            (Records{moveRecord(0.25, 0.5), moveRecord(0, 0.5), moveRecord(0.25, 0.5)}));
}

TEST_F(RemoteViewTest, NothingLeavesWhileTheLinkIsNotOnline) {
  rig.session->isOnline = false;
  rig.moveTo(at(0.5, 0.5));
  rig.mouse(QEvent::MouseButtonPress, at(0.5, 0.5), Qt::LeftButton, Qt::LeftButton);
  rig.key(true, kA);
  // Gives a move that was merely put off the time to go out, which would show in `sent`.
  rig.main.advance(1s);
  EXPECT_TRUE(rig.session->sent.empty());
  // A key pressed offline is not counted as held, as the host never got its down; otherwise an up
  // without a down could follow once online.
  EXPECT_TRUE(rig.view->keysDown().empty());
}

TEST_F(RemoteViewTest, ButtonsGoWithTheirPositionFirstAndOnlyWhenTheHostTakesThem) {
  const struct {
    const char* name;
    Qt::MouseButton button;
    bool hostButtons;
    std::optional<std::uint8_t> number;
  } cases[] = {
      {"left", Qt::LeftButton, false, 0},
      {"right", Qt::RightButton, false, 1},
      {"middle (2) always", Qt::MiddleButton, false, 2},
      {"back (3) not without the host's buttons", Qt::BackButton, false, std::nullopt},
      {"back (3) with them", Qt::BackButton, true, 3},
      {"forward (4)", Qt::ForwardButton, true, 4},
      {"extra button 5", Qt::ExtraButton3, true, 5},
  };
  for (const auto& c : cases) {
    RemoteViewRig r;
    r.session->hostCaps.buttons = c.hostButtons;
    const QRect pic = r.view->pictureRect();
    // A quarter across and halfway down, hence the position (0.25, 0.5) expected below.
    const QPointF point(pic.x() + pic.width() / 4.0, pic.y() + pic.height() / 2.0);
    r.mouse(QEvent::MouseButtonPress, point, c.button, c.button);
    r.mouse(QEvent::MouseButtonRelease, point, c.button);
    Records expected;
    // The release is at the same point as the press, so the position goes once, ahead of the down.
    // A button the host does not take sends nothing at all, not even its position.
    if (c.number) {
      expected = {moveRecord(0.25, 0.5), buttonRecord(*c.number, true, 1),
                  buttonRecord(*c.number, false, 1)};
    }
    EXPECT_EQ(r.session->sent, expected) << c.name;
  }
}

TEST_F(RemoteViewTest, AnUpForAButtonNotHeldSendsNothing) {
  rig.mouse(QEvent::MouseButtonRelease, at(0.5, 0.5), Qt::LeftButton);
  // Only button records are compared; whether the release still moves the pointer is left open.
  EXPECT_EQ(ofType(rig.session->sent, MsgType::mouseButton), Records{});
}

// The view counts for itself, as Qt reports no more than a double click. A count goes on only for
// the same button, near the last press and soon after it; the manual clock stands still between
// clicks unless a test advances it.
TEST_F(RemoteViewTest, ClicksAreCountedHereBeyondADoubleClick) {
  const QPointF p = at(0.5, 0.5);
  std::vector<int> counts;
  auto click = [&](QPointF where, Qt::MouseButton button) {
    rig.session->sent.clear();
    rig.mouse(QEvent::MouseButtonPress, where, button, button);
    rig.mouse(QEvent::MouseButtonRelease, where, button);
    for (const auto& [type, payload] : rig.session->sent) {
      // The payload's bytes are number, down and clicks. Only downs are collected, because the up
      // repeats the count and each click would appear twice.
      if (type == MsgType::mouseButton && payload[1] == 1) counts.push_back(payload[2]);
    }
  };
  for (int i = 0; i < 4; ++i) click(p, Qt::LeftButton);
  click(p, Qt::RightButton);  // another button starts again
  click(p, Qt::RightButton);
  click(p + QPointF(100, 0), Qt::RightButton);  // too far
  // Only the time differs from the click before: same button, same point. The count falls back to
  // 1 for that reason alone.
  rig.main.advance(std::chrono::seconds(5));
  click(p + QPointF(100, 0), Qt::RightButton);  // too late
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 1, 2, 1, 1}));
}

TEST_F(RemoteViewTest, PressingTheLeftButtonTakesTheFocusAndReportsTheClick) {
  int clicks = 0;
  rig.view->onClick = [&] { ++clicks; };
  // A right press comes first to show that it leaves the counter alone; the left one then counts
  // on its press, before any release.
  rig.mouse(QEvent::MouseButtonPress, at(0.5, 0.5), Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(clicks, 0);
  rig.mouse(QEvent::MouseButtonPress, at(0.5, 0.5), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

// Pixel deltas go out as they are, and angle deltas count only without them, scaled so that a
// notch of 120 becomes 48. The third argument of scroll() is the gesture's phase (0 none, 1 begin,
// 2 update, 3 end), the fourth the momentum's. A begin or an end goes out even with zero deltas,
// as the host needs the phase.
TEST_F(RemoteViewTest, ScrollDeltasAndPhases) {
  const struct {
    const char* name;
    QPoint pixels;
    QPoint angle;
    Qt::ScrollPhase phase;
    std::optional<Record> expected;
  } cases[] = {
      {"a wheel notch is one host click",
       {},
       {0, 120},
       Qt::NoScrollPhase,
       Record{MsgType::scroll, ViewerMsg::scroll(0, 48, 0, 0)}},
      {"a horizontal notch",
       {},
       {-120, 0},
       Qt::NoScrollPhase,
       Record{MsgType::scroll, ViewerMsg::scroll(-48, 0, 0, 0)}},
      {"pixels win over angles",
       {3, -7},
       {0, 120},
       Qt::ScrollUpdate,
       Record{MsgType::scroll, ViewerMsg::scroll(3, -7, 2, 0)}},
      {"begin", {}, {}, Qt::ScrollBegin, Record{MsgType::scroll, ViewerMsg::scroll(0, 0, 1, 0)}},
      {"end", {}, {}, Qt::ScrollEnd, Record{MsgType::scroll, ViewerMsg::scroll(0, 0, 3, 0)}},
      {"momentum: the first of a glide begins it",
       {0, 5},
       {},
       Qt::ScrollMomentum,
       Record{MsgType::scroll, ViewerMsg::scroll(0, 5, 0, 1)}},
      {"all zero sends no scroll", {}, {}, Qt::NoScrollPhase, std::nullopt},
  };
  for (const auto& c : cases) {
    RemoteViewRig r;
    const QPointF p(r.view->pictureRect().center());
    QWheelEvent event(p, r.view->mapToGlobal(p), c.pixels, c.angle, Qt::NoButton, Qt::NoModifier,
                      c.phase, false);
    QApplication::sendEvent(r.view.get(), &event);
    const Records scrolls = ofType(r.session->sent, MsgType::scroll);
    EXPECT_EQ(scrolls, c.expected ? Records{*c.expected} : Records{}) << c.name;
    // Even the all-zero wheel event sends its position, so `sent` is never empty here and front()
    // is valid.
    ASSERT_FALSE(r.session->sent.empty()) << c.name;
    EXPECT_EQ(r.session->sent.front().first, MsgType::mouseAbs) << c.name << ": position first";
  }
}

// Qt names a whole glide ScrollMomentum and closes it with ScrollEnd: the host gets its begin,
// its continues and its end, and the next gesture's end is that gesture's again.
TEST_F(RemoteViewTest, AGlideBeginsContinuesAndEnds) {
  // The three ScrollEnd steps differ only in what ran before them: the first and last close a
  // finger gesture and go out as phase 3, the middle one closes the glide and goes out as momentum
  // 3 with phase 0.
  const std::pair<Qt::ScrollPhase, int> steps[] = {
      {Qt::ScrollBegin, 0},     {Qt::ScrollUpdate, -5},   {Qt::ScrollEnd, 0},
      {Qt::ScrollMomentum, -4}, {Qt::ScrollMomentum, -2}, {Qt::ScrollMomentum, -2},
      {Qt::ScrollEnd, 0},       {Qt::ScrollBegin, 0},     {Qt::ScrollEnd, 0},
  };
  // All steps go to one view, since whether a glide is running is what it has to remember from one
  // event to the next.
  for (const auto& [phase, dy] : steps) {
    const QPointF p(rig.view->pictureRect().center());
    QWheelEvent event(p, rig.view->mapToGlobal(p), QPoint(0, dy), QPoint(), Qt::NoButton,
                      Qt::NoModifier, phase, false);
    QApplication::sendEvent(rig.view.get(), &event);
  }
  auto scroll = [](float dy, std::uint8_t phase, std::uint8_t momentum) {
    return Record{MsgType::scroll, ViewerMsg::scroll(0, dy, phase, momentum)};
  };
  EXPECT_EQ(ofType(rig.session->sent, MsgType::scroll),
            (Records{scroll(0, 1, 0), scroll(-5, 2, 0), scroll(0, 3, 0), scroll(-4, 0, 1),
                     scroll(-2, 0, 2), scroll(-2, 0, 2), scroll(0, 0, 3), scroll(0, 1, 0),
                     scroll(0, 3, 0)}));
}

TEST_F(RemoteViewTest, GesturesOnlyToAHostThatTakesThem) {
  // Qt sends begin, changes and end as separate events, the value only with the changes.
  auto gesture = [&](Qt::NativeGestureType type, double value) {
    const QPointF p(rig.view->pictureRect().center());
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, p, p,
                              rig.view->mapToGlobal(p), value, QPointF());
    QApplication::sendEvent(rig.view.get(), &event);
  };
  // Five events make four records: the begin sends none of its own, and the first zoom carries
  // phase 1 in its place, the second phase 2. The end becomes phase 3 with value 0, while a smart
  // zoom is a single record with phase 0.
  auto run = [&] {
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.25);
    gesture(Qt::ZoomNativeGesture, 0.5);
    gesture(Qt::EndNativeGesture, 0);
    gesture(Qt::SmartZoomNativeGesture, 0);
  };
  // Without the cap the whole run is dropped. It ends its own gesture, so nothing of it is left to
  // change the phases of the second run.
  run();
  EXPECT_EQ(ofType(rig.session->sent, MsgType::gesture), Records{});
  rig.session->hostCaps.gestures = true;
  run();
  EXPECT_EQ(ofType(rig.session->sent, MsgType::gesture),
            (Records{{MsgType::gesture, ViewerMsg::gesture(GestureKind::magnify, 1, 0.25f)},
                     {MsgType::gesture, ViewerMsg::gesture(GestureKind::magnify, 2, 0.5f)},
                     {MsgType::gesture, ViewerMsg::gesture(GestureKind::magnify, 3, 0)},
                     {MsgType::gesture, ViewerMsg::gesture(GestureKind::smartMagnify, 0, 0)}}));
}

// The flags describe the modifiers held after the event, while X's state describes those before
// it. Shift's own press comes with state 0 and goes out with its flags set; its release comes with
// 0x1 and goes out with 0.
TEST_F(RemoteViewTest, KeysGoByPhysicalKeyWithTheHeldModifiersFlags) {
  rig.key(true, kShiftL);
  rig.key(true, kA, 0x1);
  rig.key(false, kA, 0x1);
  rig.key(false, kShiftL, 0x1);
  EXPECT_EQ(rig.session->sent,
            (Records{keyRecord(56, KeyState::down, 0x20002), keyRecord(0, KeyState::down, 0x20002),
                     keyRecord(0, KeyState::up, 0x20002), keyRecord(56, KeyState::up, 0)}));
}

TEST_F(RemoteViewTest, AnUpOfAKeyNotSentDownIsDropped) {
  rig.key(false, kA);
  rig.key(false, kShiftL);
  // A repeat does not stand in for a press: the host would otherwise get a key held that it never
  // saw go down.
  rig.key(true, kB, 0, true);  // a repeat of a key not held
  EXPECT_TRUE(rig.session->sent.empty());
}

TEST_F(RemoteViewTest, ARepeatIsItsOwnStateOnlyForAHostThatTakesIt) {
  for (bool takes : {true, false}) {
    RemoteViewRig r;
    r.session->hostCaps.keyRepeat = takes;
    r.key(true, kA);
    // The marked release sends nothing, so three events make two records. An up here would let the
    // key go at the host between two repeats.
    r.key(false, kA, 0, true);  // X's repeat: a release and a press, both marked
    r.key(true, kA, 0, true);
    EXPECT_EQ(r.session->sent,
              (Records{keyRecord(0, KeyState::down, 0),
                       keyRecord(0, takes ? KeyState::repeat : KeyState::down, 0)}))
        << takes;
  }
}

// The escape fires once, when the chord is let go, not when it is complete. Shift blocks it only
// while held, so letting Shift go first still gives 1; a letter spoils it even when released
// before the three, which gives 0.
TEST_F(RemoteViewTest, TheEscapeChord) {
  struct Step {
    bool press;
    int keycode;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    int escapes;
  } cases[] = {
      {"Control, Alt, Super down, then all up",
       {{true, kControlL},
        {true, kAltL},
        {true, kSuperL},
        {false, kControlL},
        {false, kAltL},
        {false, kSuperL}},
       1},
      {"Shift among them, let go last",
       {{true, kControlL},
        {true, kAltL},
        {true, kSuperL},
        {true, kShiftL},
        {false, kControlL},
        {false, kAltL},
        {false, kSuperL},
        {false, kShiftL}},
       0},
      {"a letter while the three are held",
       {{true, kControlL},
        {true, kAltL},
        {true, kSuperL},
        {true, kA},
        {false, kA},
        {false, kControlL},
        {false, kAltL},
        {false, kSuperL}},
       0},
      {"Shift let go first re-arms",
       {{true, kControlL},
        {true, kAltL},
        {true, kSuperL},
        {true, kShiftL},
        {false, kShiftL},
        {false, kControlL},
        {false, kAltL},
        {false, kSuperL}},
       1},
      {"two of the three",
       {{true, kControlL}, {true, kAltL}, {false, kControlL}, {false, kAltL}},
       0},
  };
  for (const auto& c : cases) {
    RemoteViewRig r;
    int escapes = 0;
    r.view->onEscape = [&] { ++escapes; };
    // The X state stays 0 throughout, so the chord has to come from the key events themselves.
    for (const Step& step : c.steps) r.key(step.press, step.keycode);
    EXPECT_EQ(escapes, c.escapes) << c.name;
    // The modifiers themselves still reach the host, and nothing stays held there.
    EXPECT_TRUE(r.view->modifiersDown().empty()) << c.name;
  }
}

TEST_F(RemoteViewTest, ReleaseAllSendsEveryHeldUpThenTheHostsRelease) {
  rig.session->hostCaps.release = true;
  rig.key(true, kA);
  rig.key(true, kB);
  rig.mouse(QEvent::MouseButtonPress, at(0.5, 0.5), Qt::LeftButton, Qt::LeftButton);
  // Drops the position and the downs, so that the indexes below count only what releaseAll()
  // sends.
  rig.session->sent.clear();
  rig.view->releaseAll();
  const Records& sent = rig.session->sent;
  // Two key ups, one button up and the release record. The size is asserted because the lines
  // below index up to 3.
  ASSERT_EQ(sent.size(), 4u);
  // The keys come first, but their order among themselves is left open, so each may be the up of A
  // (0) or of B (11).
  const Records keys(sent.begin(), sent.begin() + 2);
  EXPECT_EQ(ofType(keys, MsgType::key).size(), 2u);
  for (const Record& up : keys)
    EXPECT_TRUE(up == keyRecord(0, KeyState::up, 0) || up == keyRecord(11, KeyState::up, 0));
  EXPECT_EQ(sent[2], buttonRecord(0, false, 1));
  // The host's own release goes last, after the single ups.
  EXPECT_EQ(sent[3], (Record{MsgType::release, {}}));
  EXPECT_TRUE(rig.view->keysDown().empty());
  EXPECT_TRUE(rig.view->buttonsDown().empty());

  // The second call finds nothing held, which also shows that the first one cleared the view's
  // state.
  rig.session->sent.clear();
  rig.session->hostCaps.release = false;
  rig.view->releaseAll();
  EXPECT_TRUE(rig.session->sent.empty()) << "nothing held, no release record without the cap";
}

// No up can be sent offline, but the held state must still go: keys kept here would count as down
// after the link is back, though the user let them go long before.
TEST_F(RemoteViewTest, ReleaseAllWhileOfflineForgetsWhatWasHeld) {
  rig.key(true, kA);
  rig.key(true, kControlL);
  rig.key(true, kAltL);
  rig.key(true, kSuperL);
  rig.session->isOnline = false;
  rig.view->releaseAll();
  EXPECT_TRUE(rig.view->keysDown().empty());
  EXPECT_TRUE(rig.view->modifiersDown().empty());
  // An armed chord must not outlive the keys that made it.
  EXPECT_FALSE(rig.view->chordArmed());
}

TEST_F(RemoteViewTest, TheFocusedViewTakesShortcutsAndTabBeforeTheWindow) {
  QWidget window;
  // The window owns this view and deletes it. It shares the rig's session, so its records land in
  // the same `sent`.
  auto* view = new RemoteView(rig.session, rig.main, &window);
  view->resize(400, 250);
  // A second widget that accepts focus gives Tab somewhere to go; without it the focus would stay
  // put whatever the view did.
  auto* other = new QWidget(&window);
  other->setFocusPolicy(Qt::StrongFocus);
  window.show();
  // A widget has the focus only while its window is the active one.
  QApplication::setActiveWindow(&window);
  view->setFocus();
  ASSERT_TRUE(view->hasFocus());
  QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_W, Qt::ControlModifier);
  // Qt creates events accepted, so the flag is cleared first; only the view can then have set it.
  override.ignore();
  QApplication::sendEvent(view, &override);
  EXPECT_TRUE(override.isAccepted());

  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, kTab, 0, 0);
  QApplication::sendEvent(view, &tab);
  EXPECT_TRUE(view->hasFocus()) << "Tab stays in the view";
  EXPECT_EQ(rig.session->sent.back(), keyRecord(48, KeyState::down, 0));
}

TEST_F(RemoteViewTest, LosingTheFocusReleasesWhatIsHeld) {
  QWidget window;
  auto* view = new RemoteView(rig.session, rig.main, &window);
  auto* other = new QWidget(&window);
  other->setFocusPolicy(Qt::StrongFocus);
  window.show();
  QApplication::setActiveWindow(&window);
  view->setFocus();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kA, 0, 0);
  QApplication::sendEvent(view, &press);
  ASSERT_EQ(view->keysDown().size(), 1u);
  // No key release arrives: the loss of focus alone has to send the up, as the view will not see
  // the release that comes later.
  other->setFocus();
  EXPECT_TRUE(view->keysDown().empty());
  EXPECT_EQ(rig.session->sent.back(), keyRecord(0, KeyState::up, 0));
}

// One local file among the URLs is enough to accept the drag; the others are left out when it is
// dropped.
TEST_F(RemoteViewTest, DroppedFiles) {
  const struct {
    const char* name;
    bool refuses;
    QList<QUrl> urls;
    bool accepted;
  } cases[] = {
      {"local files",
       false,
       {QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://x.invalid/b")},
       true},
      {"a host that refuses files", true, {QUrl::fromLocalFile("/tmp/a.txt")}, false},
      {"no local file", false, {QUrl("https://x.invalid/b")}, false},
  };
  for (const auto& c : cases) {
    RemoteViewRig r;
    r.session->refuses = c.refuses;
    std::vector<bool> dragging;
    r.view->onDragging = [&](bool on) { dragging.push_back(on); };
    // Both events keep a pointer to this data, so it has to outlive them.
    QMimeData data;
    data.setUrls(c.urls);
    const QPoint p = r.view->pictureRect().center();
    QDragEnterEvent enter(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(r.view.get(), &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted) << c.name;
    // A refused drag never reports dragging, so nothing has to be undone, and no drop follows it.
    if (!c.accepted) {
      EXPECT_TRUE(dragging.empty()) << c.name;
      continue;
    }
    QDropEvent drop(QPointF(p), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(r.view.get(), &drop);
    // The drop itself ends the dragging state; no leave event is sent for it.
    EXPECT_EQ(dragging, (std::vector<bool>{true, false})) << c.name;
    ASSERT_EQ(r.session->dropped.size(), 1u) << c.name;
    EXPECT_EQ(r.session->dropped[0], (std::vector<std::filesystem::path>{"/tmp/a.txt"}));
  }
}

TEST_F(RemoteViewTest, TheCursorOverThePicture) {
  CursorShape shape;
  {
    // An 8 × 8 picture encoded as PNG in memory, as the shape carries encoded bytes. The 2 and 3
    // below are the hot spot, unequal so that swapped axes would show.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    shape = {8, 8, 2, 3, Bytes(png.begin(), png.end()), "k"};
  }
  const struct {
    const char* name;
    bool online;
    bool linuxHost;
    bool visible;
    bool hasShape;
    Qt::CursorShape expected;
  } cases[] = {
      {"a Linux host: the dot", true, true, true, false, Qt::BitmapCursor},
      {"a Mac host's shape", true, false, true, true, Qt::BitmapCursor},
      {"a Mac host's hidden cursor: the arrow", true, false, false, true, Qt::ArrowCursor},
      {"offline: the arrow", false, true, true, false, Qt::ArrowCursor},
  };
  for (const auto& c : cases) {
    RemoteViewRig r;
    r.session->isOnline = c.online;
    r.session->linuxHost = c.linuxHost;
    r.session->visibleCursor = c.visible;
    if (c.hasShape) r.session->shape = shape;
    // The fields changed after the view was built, so it has to be told; the move then puts the
    // pointer over the picture, where the host's cursor applies.
    r.view->cursorChanged();
    r.moveTo(QPointF(r.view->pictureRect().center()));
    EXPECT_EQ(r.view->cursor().shape(), c.expected) << c.name;
    // The dot for a Linux host is a bitmap too, but no shape was given for it, so the hot spot is
    // compared only where the session's shape is on show.
    if (c.hasShape && c.visible) {
      EXPECT_EQ(r.view->cursor().hotSpot(), QPoint(2, 3)) << c.name;
    }
  }
}

}  // namespace
}  // namespace tessaranth::ui
