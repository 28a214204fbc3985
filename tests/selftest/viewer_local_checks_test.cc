// The viewer group's escape-chord, phase and picture cases, on the real components and on
// broken ones.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "selftest/viewer_self_test.h"
#include "support/recorded_checks.h"
#include "viewer/escape_chord.h"
#include "viewer/viewer_msg.h"

namespace tessaranth::test {
namespace {

using namespace ViewerSelfTest;

// Runs the chord, phase and picture groups on the viewer's own components and then on sets with
// one fault each, comparing the failed labels with an exact list. ChecksRun does a whole run in
// its constructor and keeps the outcome in `recorded`. Faulty parts wrap a real EscapeChord, or
// copy the real PhaseMaps or PictureLayout and replace one function, so a failure can be traced to
// that change. The label lists follow the running order, so a case that is added, renamed or moved
// must be changed here too.
const std::vector<std::string> kChordLabels = {
    "chord: arming",
    "chord: ⌃⌥⌘ let go one by one fires",
    "chord: ⌃⌥⌘ + a key is a shortcut, not the escape",
    "chord: ⌃⌥ alone does nothing",
    "chord: ⇧ disarms it",
    "chord: non-modifier bits don't count",
};
const std::vector<std::string> kPhaseLabels = {"scroll phases", "scroll mayBegin isn't sent",
                                               "momentum phases", "gesture phases"};
const std::vector<std::string> kPictureLabels = {"picture: letterboxed, keeps the aspect",
                                                 "picture: centre", "picture: clamped to its edges",
                                                 "picture: pillarboxed"};

// The real chord, except that it fires as soon as one of the three is let go.
class EarlyChord final : public ChordUnderTest {
 public:
  bool modifierChanged(std::uint64_t flags) override {
    constexpr std::uint64_t kThree = 0x1C0000;
    constexpr std::uint64_t kShiftOrFn = 0x820000;
    // Takes the early path only while armed, with at least one of the three bits clear and no bit
    // of kShiftOrFn set. The rest, arming included, goes to the real chord. With flags 0x180000
    // one of the 0x1C0000 bits is missing, so it fires at once.
    if (chord_.armed && (flags & kThree) != kThree && !(flags & kShiftOrFn)) {
      // Disarmed before answering, so letting go of the other two doesn't fire again.
      chord_.armed = false;
      return true;
    }
    return chord_.modifierChanged(flags);
  }
  // Key presses still reach the real chord and disarm it, which closes the early path and keeps
  // the shortcut case passing.
  void keyDown() override { chord_.keyDown(); }
  bool armed() const override { return chord_.armed; }

 private:
  EscapeChord chord_;
};

// The real chord, except that a key press leaves it armed.
class KeyBlindChord final : public ChordUnderTest {
 public:
  bool modifierChanged(std::uint64_t flags) override { return chord_.modifierChanged(flags); }
  // The press is swallowed, so the chord stays armed and a shortcut ends up firing it.
  void keyDown() override {}
  bool armed() const override { return chord_.armed; }

 private:
  EscapeChord chord_;
};

struct ChecksRun {
  RecordedChecks recorded;
  // The groups run in this order, which is also the order of the labels expected below. The
  // defaults are the real components.
  explicit ChecksRun(const ChordFactory& chords = escapeChord(),
                     const PhaseMaps& maps = PhaseMaps::viewer(),
                     const PictureLayout& layout = PictureLayout::viewer()) {
    chord(recorded.check(), chords);
    phases(recorded.check(), maps);
    picture(recorded.check(), layout);
  }
};

TEST(ViewerLocalChecksTest, TheRealComponentsPassEveryCaseInOrder) {
  ChecksRun run;
  std::vector<std::string> expected = kChordLabels;
  expected.insert(expected.end(), kPhaseLabels.begin(), kPhaseLabels.end());
  expected.insert(expected.end(), kPictureLabels.begin(), kPictureLabels.end());
  EXPECT_EQ(run.recorded.labels(), expected);
  EXPECT_EQ(run.recorded.failed(), std::vector<std::string>{});
}

TEST(ViewerLocalChecksTest, ABrokenComponentFailsItsCases) {
  const PhaseMaps real = PhaseMaps::viewer();
  PhaseMaps noCancelledGesture = real;
  noCancelledGesture.gesture = [](unsigned phase) -> std::uint8_t {
    // & binds tighter than ?:, so a phase with the cancelled bit gives 3 whatever other bits are
    // set.
    return phase & PhaseMap::kCancelled ? 3 : PhaseMap::gesture(phase);
  };
  PhaseMaps mayBeginScrolls = real;
  mayBeginScrolls.scroll = [](unsigned phase) -> std::optional<std::uint8_t> {
    // Only the exact may-begin value is changed, to 1 where the case expects nothing to be sent.
    // Other phases go through the real map, so "scroll phases" still passes.
    return phase == PhaseMap::kMayBegin ? std::optional<std::uint8_t>(1) : PhaseMap::scroll(phase);
  };
  PhaseMaps throwingMomentum = real;
  // A throw has to count as a failure of its own case and must not end the run.
  throwingMomentum.momentum = [](unsigned) -> std::uint8_t { throw std::runtime_error("x"); };
  PhaseMaps stationaryMomentumIsEnd = real;
  stationaryMomentumIsEnd.momentum = [](unsigned phase) -> std::uint8_t {
    return phase == PhaseMap::kChanged ? 3 : PhaseMap::momentum(phase);
  };

  const PictureLayout layout = PictureLayout::viewer();
  PictureLayout stretched = layout;
  stretched.pictureRect = [](const Rect& view, const Size&) { return view; };
  PictureLayout unclamped = layout;
  unclamped.normalize = [](const Point& point, const Rect& picture) {
    // For a picture that starts at x = 100 and is 200 wide, x = 400 gives 1.5 and x = 50 gives
    // -0.25, both outside the 0 to 1 that clamping keeps to.
    return Point{(point.x - picture.minX()) / picture.w(),
                 (point.y - picture.minY()) / picture.h()};
  };
  PictureLayout offCentre = layout;
  offCentre.pictureRect = [](const Rect& view, const Size& video) {
    // The fitted size is kept and only the origin moves, so the shape is right and the position
    // wrong.
    Rect fitted = ViewerLayout::pictureRect(view, video);
    fitted.x = 0;
    fitted.y = 0;
    return fitted;
  };

  struct Case {
    const char* name;
    ChordFactory chords;
    PhaseMaps maps;
    PictureLayout layout;
    std::vector<std::string> failed;
  };
  const std::vector<Case> cases = {
      {"a chord firing at the first release",
       [] { return std::make_unique<EarlyChord>(); },
       real,
       layout,
       {"chord: ⌃⌥⌘ let go one by one fires", "chord: non-modifier bits don't count"}},
      {"a chord that a key does not disarm",
       [] { return std::make_unique<KeyBlindChord>(); },
       real,
       layout,
       {"chord: ⌃⌥⌘ + a key is a shortcut, not the escape"}},
      {"a chord that throws",
       []() -> std::unique_ptr<ChordUnderTest> { throw std::runtime_error("no chord"); }, real,
       layout, kChordLabels},
      {"a gesture map without cancelled",
       escapeChord(),
       noCancelledGesture,
       layout,
       {"gesture phases"}},
      {"a scroll map that sends may-begin",
       escapeChord(),
       mayBeginScrolls,
       layout,
       {"scroll mayBegin isn't sent"}},
      {"a momentum map that throws", escapeChord(), throwingMomentum, layout, {"momentum phases"}},
      {"a momentum map that ends on changed",
       escapeChord(),
       stationaryMomentumIsEnd,
       layout,
       {"momentum phases"}},
      {"a picture stretched over the view",
       escapeChord(),
       real,
       stretched,
       {"picture: letterboxed, keeps the aspect"}},
      {"points outside the picture not clamped",
       escapeChord(),
       real,
       unclamped,
       {"picture: clamped to its edges"}},
      {"a picture in the corner",
       escapeChord(),
       real,
       offCentre,
       {"picture: letterboxed, keeps the aspect", "picture: pillarboxed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChecksRun run(c.chords, c.maps, c.layout);
    EXPECT_EQ(run.recorded.failed(), c.failed);
    // All 6 + 4 + 4 = 14 cases must be recorded, even when a chord factory or a map throws.
    EXPECT_EQ(run.recorded.cases.size(),
              kChordLabels.size() + kPhaseLabels.size() + kPictureLabels.size());
  }
}

}  // namespace
}  // namespace tessaranth::test
