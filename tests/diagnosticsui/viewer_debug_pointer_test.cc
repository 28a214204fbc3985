/*
 * Feeds pointer commands as text lines to the viewer's debug interpreter and compares the records
 * the view sends, or the Qt mouse events that reach it, with an expected list. Nothing waits in
 * real time: commands that unfold in steps move on when a test advances the rig's virtual clock.
 * The rows of a table share one rig, so a row first lets a second pass and then takes the old
 * records, in that order, to begin with an empty list.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QObject>
#include <chrono>
#include <string>
#include <vector>

#include "session/input_injector.h"
#include "viewer_debug_rig.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;
using testing::buttonRecord;
using testing::moveRecord;
using testing::ofType;
using testing::Record;
using testing::Records;
using testing::ViewerDebugRig;

// The mouse events that reach the view, with their positions and virtual times.
class MouseLog final : public QObject {
 public:
  struct Event {
    QEvent::Type type;
    QPointF at;
    Duration when;
  };

  // Times count from here, so build the log right before the line under test runs. Qt drops the
  // filter when the log is destroyed, which lets a loop make a new log per row.
  MouseLog(QObject& view, test::ManualClock& clock) : clock_(clock), start_(clock.now()) {
    view.installEventFilter(this);
  }

  std::vector<Event> events;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress ||
        event->type() == QEvent::MouseButtonRelease) {
      events.push_back(
          {event->type(), static_cast<QMouseEvent*>(event)->position(), clock_.now() - start_});
    }
    // False lets the event go on to the view; returning true would swallow it and the view would
    // send no records.
    return false;
  }

 private:
  test::ManualClock& clock_;
  MonoTime start_;
};

class ViewerDebugPointerTest : public ::testing::Test {
 protected:
  ViewerDebugPointerTest() {
    rig.recording->hostCaps.buttons = true;
    rig.recording->hostCaps.gestures = true;
  }
  // Far enough apart that neither the move coalescing nor the click counting joins commands.
  void later() { rig.session.advance(1s); }

  ViewerDebugRig rig;
};

TEST_F(ViewerDebugPointerTest, MoveGoesToFractionsOfThePicture) {
  const struct {
    std::string line;
    Record expected;
  } cases[] = {
      {"move", moveRecord(0.5, 0.5)},
      {"move 0 0", moveRecord(0, 0)},  // the top-left corner: y grows downward
      {"move 0.25 0.75", moveRecord(0.25, 0.75)},
      {"move  0.75   0.25", moveRecord(0.75, 0.25)},  // runs of spaces are one
      {"move 1e-1 0,5", moveRecord(0.1, 0.5)},        // exponent read, decimal comma the default
      {"move 0x1p-2 .5", moveRecord(0.25, 0.5)},      // hexadecimal
      {"move +0.5 0.5x", moveRecord(0.5, 0.5)},
  };
  for (const auto& c : cases) {
    later();
    rig.take();
    rig.run(c.line);
    EXPECT_EQ(rig.take(), Records{c.expected}) << c.line;
  }
}

// The count argument becomes a run of press and release pairs: 3 gives presses counted 1, 2, 3,
// and 2.9 is cut to 2. Zero and -4 still give one click.
TEST_F(ViewerDebugPointerTest, ClicksAreCountedByTheView) {
  const struct {
    std::string line;
    std::uint8_t button;
    std::vector<int> counts;
  } cases[] = {
      {"click", 0, {1}},
      {"click 0.5 0.5 0", 0, {1}},
      {"click 0.5 0.5 -4", 0, {1}},
      {"click 0.5 0.5 3", 0, {1, 2, 3}},
      {"click 0.5 0.5 2.9", 0, {1, 2}},
      {"rclick", 1, {1}},
      {"mclick", 2, {1}},
      {"button 1", 2, {1}},  // below 2: the other button as made
      {"button 4", 4, {1}},
      {"button 31", 31, {1}},
  };
  for (const auto& c : cases) {
    later();
    rig.take();
    rig.run(c.line);
    Records expected;
    // A press carries its place in the run, while the release carries 1 whatever the press said.
    for (int count : c.counts) {
      expected.push_back(buttonRecord(c.button, true, count));
      expected.push_back(buttonRecord(c.button, false, 1));
    }
    EXPECT_EQ(ofType(rig.take(), MsgType::mouseButton), expected) << c.line;
  }
}

TEST_F(ViewerDebugPointerTest, AClickAtAPointMovesThereFirst) {
  rig.run("click 0.25 0.75");
  EXPECT_EQ(rig.take(),
            (Records{moveRecord(0.25, 0.75), buttonRecord(0, true, 1), buttonRecord(0, false, 1)}));
}

// Points are fractions of the 1600 × 1000 view: 0.3 0.3 is 480, 300. The default 300 ms over 8 ms
// is 37.5, cut to 37 steps; 10 ms over 8 ms is 1.25, yet 2 steps are expected, at 5 and 10 ms.
TEST_F(ViewerDebugPointerTest, DragStepsOnePer8MsAndLetsGoAtTheEnd) {
  const struct {
    std::string line;
    std::size_t steps;
    Duration last;
    QPointF from, to;
  } cases[] = {
      {"drag 0.3 0.3 0.6 0.6 10", 2, 10ms, {480, 300}, {960, 600}},
      {"drag", 37, 300ms, {480, 300}, {960, 600}},
  };
  for (const auto& c : cases) {
    later();
    rig.take();
    MouseLog log(rig.view(), *rig.session.clock);
    rig.run(c.line);
    // Running the line only presses; the moves wait for the clock.
    ASSERT_EQ(log.events.size(), 1u) << c.line;
    EXPECT_EQ(log.events[0].type, QEvent::MouseButtonPress);
    EXPECT_EQ(log.events[0].at, c.from);
    rig.session.advance(c.last + 1s);
    ASSERT_EQ(log.events.size(), c.steps + 2) << c.line;
    for (std::size_t k = 1; k <= c.steps; ++k) {
      const auto& event = log.events[k];
      EXPECT_EQ(event.type, QEvent::MouseMove);
      // Step k of n lies k/n along the path and falls due at k/n of the duration, so the last step
      // already stands on the end point when the release comes. In the 300 ms drag step 1 is due
      // at about 8.1 ms.
      const double t = double(k) / c.steps;
      EXPECT_EQ(event.at, c.from + (c.to - c.from) * t) << c.line << " step " << k;
      const auto due = std::chrono::duration_cast<Duration>(c.last * t);
      EXPECT_NEAR(double(event.when.count()), double(due.count()), 1) << c.line << " step " << k;
    }
    EXPECT_EQ(log.events.back().type, QEvent::MouseButtonRelease);
    EXPECT_EQ(log.events.back().at, c.to);
    EXPECT_EQ(log.events.back().when, c.last);
    const Records buttons = ofType(rig.take(), MsgType::mouseButton);
    EXPECT_EQ(buttons, (Records{buttonRecord(0, true, 1), buttonRecord(0, false, 1)})) << c.line;
  }
}

// A drag goes on after its window closed: the steps hold the view.
TEST_F(ViewerDebugPointerTest, DragStepsOutliveTheirWindow) {
  rig.run("drag");
  // With the rig's pointer null its finder reports no target. Once the local handle is reset too,
  // the pending steps are what keeps the window alive.
  auto window = std::exchange(rig.window, nullptr);
  std::weak_ptr<ViewerDebugRig::Window> watch = window;
  window.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(rig.run("move"), std::vector<std::string>{"viewer debug: no viewer window for move"});
  // 300 ms is the default drag's full length: the button is let go, and the last hold on the
  // window ends.
  rig.session.advance(300ms);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(ofType(rig.take(), MsgType::mouseButton),
            (Records{buttonRecord(0, true, 1), buttonRecord(0, false, 1)}));
}

// The line gives the vertical distance first, the records the horizontal one. The gesture sends
// eight records of an eighth of the distance, then the momentum one of a tenth and six of a
// sixteenth, all cut toward zero: 16 gives 2, 1 and 1. The bare line's numbers fit -40, which
// gives -5, -4 and -2. With 7 even an eighth is below 1, so zeros go out.
TEST_F(ViewerDebugPointerTest, ScrollIsAGestureThenItsMomentum) {
  const auto changed = *PhaseMap::scroll(PhaseMap::kChanged);
  const auto began = *PhaseMap::scroll(PhaseMap::kBegan);
  const auto ended = *PhaseMap::scroll(PhaseMap::kEnded);
  const auto glideBegin = PhaseMap::momentum(PhaseMap::kBegan);
  const auto glide = PhaseMap::momentum(PhaseMap::kChanged);
  const auto glideEnd = PhaseMap::momentum(PhaseMap::kEnded);
  ASSERT_EQ(glideBegin, 1);
  ASSERT_EQ(glide, 2);
  ASSERT_EQ(glideEnd, 3);
  auto scroll = [](float dx, float dy, std::uint8_t phase, std::uint8_t m) {
    return Record{MsgType::scroll, ViewerMsg::scroll(dx, dy, phase, m)};
  };
  const struct {
    std::string line;
    float dy8, dx8, dy10, dx10, dy16, dx16;
  } cases[] = {
      {"scroll", -5, 0, -4, 0, -2, 0},
      {"scroll -80 16", -10, 2, -8, 1, -5, 1},
      {"scroll 7", 0, 0, 0, 0, 0, 0},  // only the phases travel
  };
  for (const auto& c : cases) {
    later();
    rig.take();
    rig.run(c.line);
    EXPECT_EQ(ofType(rig.take(), MsgType::scroll).size(), 1u) << c.line;
    // Eighteen records go out 16 ms apart, the first at once. The last is due at 17 × 16 = 272 ms,
    // so at 271 ms sixteen have followed the first and one is outstanding.
    rig.session.advance(271ms);
    EXPECT_EQ(ofType(rig.recording->sent, MsgType::scroll).size(), 16u) << c.line;
    rig.session.advance(1ms);
    Records expected{scroll(0, 0, began, 0)};
    for (int i = 0; i < 8; ++i) expected.push_back(scroll(c.dx8, c.dy8, changed, 0));
    expected.push_back(scroll(0, 0, ended, 0));
    expected.push_back(scroll(c.dx10, c.dy10, 0, glideBegin));
    for (int i = 0; i < 6; ++i) expected.push_back(scroll(c.dx16, c.dy16, 0, glide));
    expected.push_back(scroll(0, 0, 0, glideEnd));
    Records all = ofType(rig.take(), MsgType::scroll);
    // The first one went out at once (taken above).
    expected.erase(expected.begin());
    EXPECT_EQ(all, expected) << c.line;
  }
}

TEST_F(ViewerDebugPointerTest, ScrollAndWheelGoToThePictureCentre) {
  // Starts away from the centre, so that the wheel's own move there shows up as a record.
  rig.run("move 0.1 0.1");
  later();
  rig.take();
  rig.run("wheel");
  EXPECT_EQ(
      rig.take(),
      (Records{moveRecord(0.5, 0.5),
               {MsgType::scroll,
                ViewerMsg::scroll(0, static_cast<float>(-3 * InputInjector::kScrollPixelsPerClick),
                                  0, 0)}}));
}

// The value is split in three: the begin and the two changes carry a third each, -0.3 giving -0.1,
// and the end carries 0. The end falls due at 80 ms, so three records are out at 79 ms.
TEST_F(ViewerDebugPointerTest, GesturesBeginChangeThriceAndEnd) {
  const auto began = PhaseMap::gesture(PhaseMap::kBegan);
  const auto changed = PhaseMap::gesture(PhaseMap::kChanged);
  const auto ended = PhaseMap::gesture(PhaseMap::kEnded);
  auto record = [](GestureKind kind, std::uint8_t phase, double value) {
    return Record{MsgType::gesture, ViewerMsg::gesture(kind, phase, static_cast<float>(value))};
  };
  const struct {
    std::string line;
    GestureKind kind;
    double step;
  } cases[] = {
      {"pinch -0.3", GestureKind::magnify, -0.1},  // a zoom out
      {"pinch", GestureKind::magnify, 0.2 / 3},
      {"rotate", GestureKind::rotate, 5},
  };
  for (const auto& c : cases) {
    later();
    rig.take();
    rig.run(c.line);
    rig.session.advance(79ms);
    EXPECT_EQ(ofType(rig.recording->sent, MsgType::gesture).size(), 3u) << c.line;
    rig.session.advance(1ms);
    EXPECT_EQ(ofType(rig.take(), MsgType::gesture),
              (Records{record(c.kind, began, c.step), record(c.kind, changed, c.step),
                       record(c.kind, changed, c.step), record(c.kind, ended, 0)}))
        << c.line;
  }
  later();
  rig.take();
  rig.run("smart");
  EXPECT_EQ(ofType(rig.take(), MsgType::gesture), Records{record(GestureKind::smartMagnify, 0, 0)});
}

// Values no event can carry are refused with the line, and nothing is sent.
TEST_F(ViewerDebugPointerTest, ValuesBeyondTheEventsAreRefused) {
  // Several limits pair up with the test below. A fraction of 10486 across 1600 gives 16777600,
  // refused, while 10485 gives 16776000, accepted; 3.5e38 is past the largest float, about
  // 3.4028e38; scroll distances must fit a signed 32-bit integer.
  for (const std::string line :
       {"click 0.5 0.5 1e30", "click 0.5 0.5 nan", "click 0.5 0.5 256", "click inf 0.5",
        "move 0.5 -inf", "button 32", "button 1e19", "drag 0 0 1 1 1e300", "drag 0 0 1 1 nan",
        "scroll 2147483648", "scroll -40 -2147483649", "wheel 17895698", "pinch inf", "rotate nan",
        // Beyond a view coordinate (the picture is 1600 × 1000), a float, the step timer.
        "move 10486 0.5", "click 0.5 -16778", "drag 0 0 1e300 1", "pinch 1e39", "rotate -3.5e38",
        "drag 0 0 1 1 2305843009214"}) {
    later();
    rig.take();
    EXPECT_EQ(rig.run(line), std::vector<std::string>{"viewer debug: bad value " + line});
    // Lets time pass so that a step scheduled despite the refusal would still be caught.
    rig.session.advance(1s);
    EXPECT_EQ(rig.take(), Records{}) << line;
  }
}

// The largest values each event still carries go through.
TEST_F(ViewerDebugPointerTest, ValuesAtTheEdgesGoThrough) {
  // The drag has to stay last: its release lies far beyond the second that passes here, so its
  // button is still down when the loop ends.
  for (const std::string line :
       {"move 10485 0.5", "click 0.5 -16776", "pinch 3.4e38", "rotate -3.4e38",
        "scroll -2147483648 2147483647", "drag 0 0 1 1 2305843009213"}) {
    later();
    rig.take();
    EXPECT_EQ(rig.run(line), std::vector<std::string>{}) << line;
    later();
    EXPECT_NE(rig.take(), Records{}) << line;
  }
}

}  // namespace
}  // namespace tessaranth::ui
