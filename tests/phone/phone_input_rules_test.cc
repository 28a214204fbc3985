/*
 * Checks the rules that turn desktop input into phone input: keys into actions, pointer positions
 * into fractions of the picture, corner drags into window sizes, and scrolling into one finger's
 * touches. Keys and layout are plain functions of their arguments, so their tests are tables.
 * ScrollTouch keeps state between calls, so its tests are sequences whose order matters. It takes
 * the time as an argument, which lets the tests check a wheel drag's silence without waiting.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "phone/phone_key_map.h"
#include "phone/phone_layout.h"
#include "phone/scroll_touch.h"

namespace tessaranth {
namespace {

using Action = PhoneKeyMap::Action;
using Kind = Action::Kind;
using Phase = ScrollTouch::Phase;
using Event = ScrollTouch::Event;
using T = PhoneTouchAction;

// Characters are absent when the key event carried none, which differs from an empty text. The
// four flags stand in the order in which map() takes them.
struct KeyCase {
  const char* name;
  std::uint16_t code;
  std::optional<std::string> characters;
  bool command, shift, option, control;
  Action expected;
};

TEST(PhoneInputRulesTest, KeyMap) {
  // Key codes on the left and in Action::key are two different sets: 123 is the left arrow as
  // input but what cmd right sends as output. In the second number shift adds 0x1, option 0x2 and
  // command 0x1000, though not for every key: shift page up sends 0. Command combinations with no
  // meaning here are ignored, not typed, and so is F1, although it carries characters.
  const KeyCase cases[] = {
      {"cmd v", 9, "v", true, false, false, false, Action::of(Kind::paste)},
      {"cmd shift V", 9, "V", true, true, false, false, Action::of(Kind::paste)},
      {"cmd c", 8, "c", true, false, false, false, Action::key(31, 0x1000)},
      {"cmd shift z", 6, "z", true, true, false, false, Action::key(54, 0x1001)},
      {"cmd w", 13, "w", true, false, false, false, Action::of(Kind::close)},
      {"cmd [", 33, "[", true, false, false, false, Action::button(PhoneNav::back)},
      {"cmd q", 12, "q", true, false, false, false, Action::of(Kind::ignore)},
      {"cmd delete", 51, std::nullopt, true, false, false, false, Action::key(67, 0x1000)},
      {"cmd shift left", 123, std::nullopt, true, true, false, false, Action::key(122, 0x1)},
      {"cmd right", 124, std::nullopt, true, false, false, false, Action::key(123, 0)},
      {"return", 36, "\r", false, false, false, false, Action::key(66, 0)},
      {"shift keypad enter", 76, "\x03", false, true, false, false, Action::key(66, 0x1)},
      {"shift tab", 48, "\t", false, true, false, false, Action::key(61, 0x1)},
      {"option delete", 51, "\x7f", false, false, true, false, Action::key(67, 0x2)},
      {"escape", 53, "\x1b", false, false, false, false, Action::button(PhoneNav::back)},
      {"shift page up", 116, std::nullopt, false, true, false, false, Action::key(92, 0)},
      {"shift left", 123, std::nullopt, false, true, false, false, Action::key(21, 0x1)},
      {"option shift left", 123, std::nullopt, false, true, true, false, Action::key(21, 0x3)},
      {"control up", 126, std::nullopt, false, false, false, true, Action::key(19, 0)},
      {"a", 0, "a", false, false, false, false, Action::typed("a")},
      {"space", 49, " ", false, false, false, false, Action::typed(" ")},
      {"option composed", 0, "\xC3\xA5", false, false, true, false, Action::typed("\xC3\xA5")},
      {"control a", 0, "a", false, false, false, true, Action::of(Kind::ignore)},
      {"F1", 122, "\xEF\x9C\x84", false, false, false, false, Action::of(Kind::ignore)},
      {"no characters", 0, std::nullopt, false, false, false, false, Action::of(Kind::ignore)},
      {"control chars dropped", 0,
       "a\x01"
       "b",
       false, false, false, false, Action::typed("ab")},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(PhoneKeyMap::map(c.code, c.characters, c.command, c.shift, c.option, c.control),
              c.expected)
        << c.name;
  }
}

TEST(PhoneInputRulesTest, PrintableDropsIllFormedBytes) {
  // The lone lead byte \xC3 is dropped without taking the b after it along, and the complete
  // three-byte sequence stays whole. The literal is split because b is a hex digit and would
  // otherwise become part of the escape.
  EXPECT_EQ(PhoneKeyMap::printable("a\xFF\xC3"
                                   "b\xE2\x82\xAC"),
            "ab\xE2\x82\xAC");
}

TEST(PhoneInputRulesTest, Normalize) {
  const Rect picture{10, 20, 100, 200};
  // Points outside are clamped to the nearest edge. Inside, (60, 70) gives (60 - 10) / 100 and (70
  // - 20) / 200. A picture without width has no fractions, so both axes give the middle, even
  // though the height is 10.
  const struct {
    Point point;
    Rect rect;
    Point expected;
  } cases[] = {
      {{10, 20}, picture, {0, 0}},
      {{0, 0}, picture, {0, 0}},
      {{500, 900}, picture, {1, 1}},
      {{60, 70}, picture, {0.5, 0.25}},
      {{3, 4}, Rect{0, 0, 0, 10}, {0.5, 0.5}},
  };
  for (const auto& c : cases) {
    const Point got = PhoneLayout::normalize(c.point, c.rect);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x);
    EXPECT_DOUBLE_EQ(got.y, c.expected.y);
  }
}

TEST(PhoneInputRulesTest, CornerZoneYieldsToThePicture) {
  const Size view{300, 600};
  // The picture reaches into the corner squares, as a thin bezel does.
  const Rect screen{8, 8, 284, 584};
  using C = PhoneLayout::Corner;
  // A corner is a pair of directions, -1 for left or top and 1 for right or bottom. (10, 10) is
  // just 2 points inside the picture's edges and still counts as the corner; (20, 20) is 12 points
  // inside and belongs to the picture.
  const struct {
    Point point;
    std::optional<C> expected;
  } cases[] = {
      {{10, 10}, C{-1, -1}},     // outside the picture's inset
      {{20, 20}, std::nullopt},  // inside the picture by more than 6 points
      {{290, 10}, C{1, -1}},    {{10, 590}, C{-1, 1}},
      {{295, 595}, C{1, 1}},    {{150, 10}, std::nullopt},  // the top edge's middle is no corner
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PhoneLayout::cornerAt(c.point, view, screen), c.expected)
        << c.point.x << "," << c.point.y;
  }
}

TEST(PhoneInputRulesTest, CornerResizeKeepsAspectAndOppositeCorner) {
  const Rect frame{100, 100, 200, 400};
  using C = PhoneLayout::Corner;
  // The height follows the width at the frame's aspect of 0.5, so 100 points of vertical travel
  // are worth 50 of width. The two directions are not added: in the top left row 50 across and 25
  // from the vertical give 50, not 75. The opposite corner stays put, so there x becomes 300 - 250
  // and y 500 - 500. The limits, 120 below and maxWidth above, apply to the width.
  const struct {
    const char* name;
    C corner;
    Point now;  // the drag began at (0, 0)
    double maxWidth;
    Rect expected;
  } cases[] = {
      {"bottom right out", C{1, 1}, {50, 0}, 4000, {100, 100, 250, 500}},
      {"vertical travel counts through the aspect", C{1, 1}, {0, 100}, 4000, {100, 100, 250, 500}},
      {"top left keeps bottom right", C{-1, -1}, {-50, -50}, 4000, {50, 0, 250, 500}},
      {"top right keeps the bottom edge", C{1, -1}, {20, 0}, 4000, {100, 60, 220, 440}},
      {"limited to the screen's width", C{1, 1}, {5000, 0}, 1000, {100, 100, 1000, 2000}},
      {"at least the minimum", C{1, 1}, {-500, -500}, 4000, {100, 100, 120, 240}},
  };
  for (const auto& c : cases) {
    const Rect got = PhoneLayout::resized(frame, c.corner, {0, 0}, c.now, c.maxWidth, 120);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x) << c.name;
    EXPECT_DOUBLE_EQ(got.y, c.expected.y) << c.name;
    EXPECT_DOUBLE_EQ(got.width, c.expected.width) << c.name;
    EXPECT_DOUBLE_EQ(got.height, c.expected.height) << c.name;
  }
}

void expectEvents(const std::vector<Event>& got, const std::vector<Event>& expected,
                  const char* what) {
  // Leaves this helper when the counts differ, so the loop never reads past the shorter list; the
  // calling test goes on.
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].action, expected[i].action) << what << " #" << i;
    EXPECT_NEAR(got[i].point.x, expected[i].point.x, 1e-9) << what << " #" << i;
    EXPECT_NEAR(got[i].point.y, expected[i].point.y, 1e-9) << what << " #" << i;
  }
}

TEST(PhoneInputRulesTest, WheelNotchesBecomeOneDragThatEndsInSilence) {
  ScrollTouch scroll;
  const Size picture{400, 800};
  // The first notch puts the finger down at the pointer and moves it in the same step. A notch is
  // worth 28 points, and 28 / 800 is 0.035, so y goes from 0.5 to 0.465.
  expectEvents(scroll.step(Phase::none, {0.5, 0.5}, 0, -1, false, picture, 10.0),
               {{T::down, {0.5, 0.5}}, {T::move, {0.5, 0.465}}}, "first notch");
  EXPECT_TRUE(scroll.wheel);
  EXPECT_FALSE(scroll.expired(10.1));
  // The pointer has moved to (0.2, 0.2), but the drag goes on from where the finger is.
  expectEvents(scroll.step(Phase::none, {0.2, 0.2}, 0, -1, false, picture, 10.1),
               {{T::move, {0.5, 0.43}}}, "second notch");
  // Silence is counted from the latest notch, at 10.1: 0.1 s is still too short and 0.13 s is
  // enough. expired() just tells; the caller ends the drag with lift().
  EXPECT_FALSE(scroll.expired(10.2));
  EXPECT_TRUE(scroll.expired(10.23));
  expectEvents(scroll.lift(), {{T::up, {0.5, 0.43}}}, "silence");
  EXPECT_FALSE(scroll.active);
  // A second lift has no finger to raise, so no second up is sent.
  EXPECT_TRUE(scroll.lift().empty());
}

TEST(PhoneInputRulesTest, TrackpadGesture) {
  ScrollTouch scroll;
  const Size picture{100, 100};
  expectEvents(scroll.step(Phase::began, {0.3, 0.3}, 0, 0, true, picture, 1),
               {{T::down, {0.3, 0.3}}}, "began");
  EXPECT_FALSE(scroll.wheel);
  EXPECT_FALSE(scroll.expired(100));  // only wheel drags end by silence
  // Trackpad deltas are points of the picture, not notches: 10 / 100 moves the finger by 0.1. The
  // position passed along is used when a gesture begins, not here.
  expectEvents(scroll.step(Phase::changed, {0, 0}, 10, 10, true, picture, 1.01),
               {{T::move, {0.4, 0.4}}}, "changed");
  expectEvents(scroll.step(Phase::ended, {0, 0}, 0, 0, true, picture, 1.02), {{T::up, {0.4, 0.4}}},
               "ended");
  // A change that arrives after the end puts no finger down.
  EXPECT_TRUE(scroll.step(Phase::changed, {0, 0}, 5, 5, true, picture, 1.03).empty());
  // A new gesture while a drag is down lifts it first.
  scroll.step(Phase::began, {0.5, 0.5}, 0, 0, true, picture, 2);
  // The old finger goes up where it was before the new one lands, so two are never down at once.
  // The landing point is held between 0.04 and 0.96 on both axes.
  expectEvents(scroll.step(Phase::began, {0.01, 0.99}, 0, 0, true, picture, 3),
               {{T::up, {0.5, 0.5}}, {T::down, {0.04, 0.96}}}, "restart, start clamped");
  // A picture without a size gives no scale for the delta, so nothing is sent, even though a drag
  // is down.
  EXPECT_TRUE(scroll.step(Phase::none, {0.5, 0.5}, 0, 1, false, Size{0, 0}, 4).empty());
}

TEST(PhoneInputRulesTest, MomentumPutsNoFingerDownAndMovesNone) {
  ScrollTouch scroll;
  const Size picture{100, 100};
  // After a gesture's end: momentum comes without a phase, which would otherwise start a wheel
  // drag.
  scroll.step(Phase::began, {0.3, 0.3}, 0, 0, true, picture, 1);
  scroll.step(Phase::ended, {0, 0}, 0, 0, true, picture, 1.01);
  EXPECT_TRUE(scroll.scroll(Phase::none, true, {0.5, 0.5}, 0, 5, true, picture, 1.02).empty());
  EXPECT_FALSE(scroll.active);
  // During a wheel drag: the finger stays where it is.
  scroll.scroll(Phase::none, false, {0.5, 0.5}, 0, -1, false, picture, 2);
  EXPECT_TRUE(scroll.scroll(Phase::none, true, {0.5, 0.5}, 0, 5, true, picture, 2.01).empty());
  // The single notch took y from 0.5 to 0.22, 28 / 100 down; had the momentum counted, its 5
  // points would have made it 0.27.
  EXPECT_NEAR(scroll.position.y, 0.22, 1e-9);
  // Not momentum: the same event starts a drag.
  ScrollTouch fresh;
  expectEvents(fresh.scroll(Phase::none, false, {0.5, 0.5}, 0, 5, true, picture, 3),
               {{T::down, {0.5, 0.5}}, {T::move, {0.5, 0.55}}}, "not momentum");
}

TEST(PhoneInputRulesTest, DragPassingTheBandLandsAgainAtTheAnchor) {
  ScrollTouch scroll;
  const Size picture{100, 100};
  scroll.step(Phase::began, {0.5, 0.9}, 0, 0, true, picture, 1);
  // 0.9 + 0.07 would pass the band's end at 0.96. The finger goes up where it is, lands again at
  // 0.9, where the gesture began, and makes the move from there, cut to 0.96. That gives later
  // steps room to go on.
  expectEvents(scroll.step(Phase::changed, {0, 0}, 0, 7, true, picture, 1.1),
               {{T::up, {0.5, 0.9}}, {T::down, {0.5, 0.9}}, {T::move, {0.5, 0.96}}},
               "lift at 0.96");
  // -200 points are two whole pictures. The move again starts from the anchor at 0.9, not from
  // 0.96, and ends at the band's other edge, 0.04.
  expectEvents(scroll.step(Phase::changed, {0, 0}, 0, -200, true, picture, 1.2),
               {{T::up, {0.5, 0.96}}, {T::down, {0.5, 0.9}}, {T::move, {0.5, 0.04}}},
               "a large step is clamped to the band");
}

}  // namespace
}  // namespace tessaranth
