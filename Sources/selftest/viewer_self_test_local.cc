// The viewer group's pure cases: the escape chord, the event phases and the picture's place.
#include <cmath>
#include <vector>

#include "selftest/viewer_self_test.h"
#include "viewer/escape_chord.h"
#include "viewer/viewer_msg.h"

namespace tessaranth::ViewerSelfTest {
namespace {

// The modifier flags as the platform reports them.
constexpr std::uint64_t kCapsLock = 0x10000;
constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kOption = 0x80000;
constexpr std::uint64_t kCommand = 0x100000;
// Device-dependent bits of the left and right keys.
constexpr std::uint64_t kDeviceBits = 0x1 | 0x8 | 0x100;
// Together 0x1C0000, the flags that must be held at once, with nothing else that counts, for the
// chord to arm. The cases add kShift and kCapsLock separately because the chord must treat those
// two differently.
constexpr std::uint64_t kThree = kControl | kOption | kCommand;

// Passes each call straight to an EscapeChord held by value, so a new wrapper starts with a new
// chord and no presses remembered from another case.
class ViewerChord final : public ChordUnderTest {
 public:
  bool modifierChanged(std::uint64_t flags) override { return chord_.modifierChanged(flags); }
  void keyDown() override { chord_.keyDown(); }
  bool armed() const override { return chord_.armed; }

 private:
  EscapeChord chord_;
};

// Feeds the flags one change after another; which of the changes fired.
std::vector<bool> feed(ChordUnderTest& chord, const std::vector<std::uint64_t>& changes) {
  // One entry per change, in order, so a case can tell on which change the chord fired and not
  // only that it did. The chord keeps its state between calls, so a second feed continues the same
  // key sequence.
  std::vector<bool> fired;
  for (std::uint64_t flags : changes) fired.push_back(chord.modifierChanged(flags));
  return fired;
}

// Also true for an empty list.
bool none(const std::vector<bool>& fired) {
  for (bool one : fired) {
    if (one) return false;
  }
  return true;
}

// An absolute tolerance. A NaN on either side compares false, so it fails the case instead of
// slipping through.
bool near(double a, double b) { return std::abs(a - b) < 0.001; }

}  // namespace

ChordFactory escapeChord() {
  return [] { return std::make_unique<ViewerChord>(); };
}

void chord(const Check& check, const ChordFactory& make) {
  check(outcomeOf([&] {
          // The flags grow from 0x40000 through 0xC0000 to 0x1C0000. Holding all three only arms
          // the chord; firing on the press would already be a failure here.
          auto chord = make();
          const auto fired = feed(*chord, {kControl, kControl | kOption, kThree});
          return none(fired) && chord->armed();
        }),
        "chord: arming");
  check(outcomeOf([&] {
          auto chord = make();
          const auto pressing = feed(*chord, {kControl, kControl | kOption, kThree});
          // The flags shrink from 0x180000 through 0x100000 to 0. Only the last change may fire,
          // when none of the three is held, and firing must also disarm the chord.
          const auto releasing = feed(*chord, {kOption | kCommand, kCommand, 0});
          return none(pressing) && releasing == std::vector<bool>{false, false, true} &&
                 !chord->armed();
        }),
        "chord: ⌃⌥⌘ let go one by one fires");
  check(outcomeOf([&] {
          auto chord = make();
          const auto pressing = feed(*chord, {kControl, kControl | kOption, kThree});
          chord->keyDown();
          // Read before any key is let go, so that the disarming is tied to the key press and not
          // to the releases that follow.
          const bool disarmed = !chord->armed();
          const auto releasing = feed(*chord, {kControl | kOption, kControl, 0});
          return none(pressing) && disarmed && none(releasing);
        }),
        "chord: ⌃⌥⌘ + a key is a shortcut, not the escape");
  check(outcomeOf([&] {
          auto chord = make();
          // Stops one key short of the full set, so the chord must not arm and the later change to
          // 0 must pass without firing.
          const auto pressing = feed(*chord, {kControl, kControl | kOption});
          const bool armed = chord->armed();
          const auto releasing = feed(*chord, {kControl, 0});
          return none(pressing) && !armed && none(releasing);
        }),
        "chord: ⌃⌥ alone does nothing");
  check(
      outcomeOf([&] {
        auto chord = make();
        // Shift joins only after the chord has armed, so this checks that an extra modifier takes
        // the armed state away again.
        const auto pressing = feed(*chord, {kControl, kControl | kOption, kThree, kThree | kShift});
        const bool disarmed = !chord->armed();
        // Shift is let go last, so the three are never held alone again.
        const auto releasing =
            feed(*chord, {kControl | kOption | kShift, kControl | kShift, kShift, 0});
        return none(pressing) && disarmed && none(releasing);
      }),
      "chord: ⇧ disarms it");
  check(
      outcomeOf([&] {
        auto chord = make();
        const std::uint64_t other = kCapsLock | kDeviceBits;
        // Caps Lock and the device bits (0x10109 together) stay set in every change. The final
        // value is therefore 0x10109 and not 0, yet it must fire: the chord has to mask the flags
        // before it compares them.
        const auto pressing =
            feed(*chord, {other | kControl, other | kControl | kOption, other | kThree});
        const bool armed = chord->armed();
        const auto releasing = feed(*chord, {other | kControl | kOption, other | kControl, other});
        return none(pressing) && armed && releasing == std::vector<bool>{false, false, true};
      }),
      "chord: non-modifier bits don't count");
}

// Filled by position in the order scroll, momentum, gesture. The last two have the same type, so
// swapping them would still build and only the phase cases would show it.
PhaseMaps PhaseMaps::viewer() { return {PhaseMap::scroll, PhaseMap::momentum, PhaseMap::gesture}; }

void phases(const Check& check, const PhaseMaps& maps) {
  using namespace PhaseMap;
  check(outcomeOf([&] {
          // An empty optional never equals a number, so a phase that is dropped by mistake fails
          // here. Stationary shares 2 with changed, and cancelled shares 3 with ended.
          return maps.scroll(0) == std::uint8_t{0} && maps.scroll(kBegan) == std::uint8_t{1} &&
                 maps.scroll(kChanged) == std::uint8_t{2} &&
                 maps.scroll(kStationary) == std::uint8_t{2} &&
                 maps.scroll(kEnded) == std::uint8_t{3} &&
                 maps.scroll(kCancelled) == std::uint8_t{3};
        }),
        "scroll phases");
  // Nothing at all is expected, which differs from phase 0: that one is a value and is sent.
  check(outcomeOf([&] { return !maps.scroll(kMayBegin).has_value(); }),
        "scroll mayBegin isn't sent");
  check(outcomeOf([&] {
          return maps.momentum(0) == 0 && maps.momentum(kBegan) == 1 &&
                 maps.momentum(kChanged) == 2 && maps.momentum(kEnded) == 3 &&
                 maps.momentum(kCancelled) == 3;
        }),
        "momentum phases");
  check(outcomeOf([&] {
          // Unlike scroll and momentum, a cancelled gesture has its own number, 4, apart from the
          // 3 of an ended one.
          return maps.gesture(kBegan) == 1 && maps.gesture(kChanged) == 2 &&
                 maps.gesture(kEnded) == 3 && maps.gesture(kCancelled) == 4 && maps.gesture(0) == 0;
        }),
        "gesture phases");
}

PictureLayout PictureLayout::viewer() {
  return {ViewerLayout::pictureRect, ViewerLayout::normalize};
}

void picture(const Check& check, const PictureLayout& layout) {
  // The width limits the fit: 1000 / 3456 scales the height 2234 to about 646, which leaves about
  // 354 of the view's height empty.
  const auto fitted = [&] { return layout.pictureRect({0, 0, 1000, 1000}, {3456, 2234}); };
  check(outcomeOf([&] {
          const Rect a = fitted();
          return std::abs(a.w() / a.h() - 3456.0 / 2234.0) < 0.001 && a.w() == 1000 && a.minY() > 0;
        }),
        "picture: letterboxed, keeps the aspect");
  check(outcomeOf([&] {
          const Rect a = fitted();
          const Point centre = layout.normalize({a.midX(), a.midY()}, a);
          // Compared exactly, without a tolerance, so normalize must give precisely one half for
          // the middle of the picture.
          return centre == Point{0.5, 0.5};
        }),
        "picture: centre");
  check(outcomeOf([&] {
          // The point lies left of the view and below it, so x is held at 0 and y at 1 wherever
          // the picture sits inside the view.
          return layout.normalize({-10, 2000}, fitted()) == Point{0, 1};
        }),
        "picture: clamped to its edges");
  check(outcomeOf([&] {
          // Here the height limits the fit: the scale is the smaller of 1000 / 1600 and 400 /
          // 1000, so the picture is 640 by 400 with 180 free on each side and its middle at 500.
          const Rect b = layout.pictureRect({0, 0, 1000, 400}, {1600, 1000});
          return b.h() == 400 && near(b.midX(), 500);
        }),
        "picture: pillarboxed");
}

}  // namespace tessaranth::ViewerSelfTest
