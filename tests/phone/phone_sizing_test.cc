/*
 * Pins down the geometry of phone windows with small tables of numbers, without opening a window.
 * A shape and an area give a default short side, that short side gives a whole window size, and
 * the size is then placed inside the area or grown where the window stands. Further tests cover
 * the short side carried over when the phone's shape changes, the animation between two frames,
 * and the smallest size a shape permits. The cases share nothing but constants, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "phone/phone_window_morph.h"
#include "phone/phone_window_sizing.h"

namespace tessaranth {
namespace {

const Rect kWide{0, 0, 1440, 900};

// The expected sizes follow from a screen 70 % as high as the area, 630 of 900 points, unless that
// makes it wider than 60 % of the area. At aspect 0.45 the screen is 283.5 × 630. At 2.1 it would
// be 1323 wide, so the width is held at 864 and the height becomes 411.43. The window adds the
// phone's rim on all sides and is rounded to whole points.
TEST(PhoneSizingTest, WindowSizesFromTheDefaultShortSide) {
  const struct {
    const char* name;
    PhoneShape shape;
    Size expected;
  } cases[] = {
      {"placeholder", PhoneShape::initial(), {599, 662}},
      {"tall phone", PhoneShape::fallback(0.45, false, false), {299, 646}},
      {"landscape", PhoneShape::fallback(2.1, false, false), {887, 434}},
  };
  for (const auto& c : cases) {
    const Size size =
        PhoneWindowSizing::size(c.shape, PhoneWindowSizing::defaultShort(c.shape, kWide), kWide);
    EXPECT_EQ(size.width, c.expected.width) << c.name;
    EXPECT_EQ(size.height, c.expected.height) << c.name;
  }
}

TEST(PhoneSizingTest, StoredShortSidesAtOrBelowZeroAreIgnored) {
  // The value used when nothing usable is stored. Comparing against it, not against a literal,
  // keeps this test valid if the default changes.
  const double fallback = PhoneWindowSizing::defaultShort(PhoneShape::initial(), kWide);
  for (double stored : {0.0, -1.0}) {
    EXPECT_EQ(PhoneWindowSizing::rememberedShort(PhoneShape::initial(), kWide, JsonValue(stored)),
              fallback)
        << stored;
  }
  EXPECT_EQ(PhoneWindowSizing::rememberedShort(PhoneShape::initial(), kWide, JsonValue(300.0)),
            300);
}

// When a window cannot fit, one edge in each direction has to give way: the left one rather than
// the right, and the bottom one rather than the top. For 1200 points in a 1000 wide area, x is
// 1000 − 1200 = −200. For 1000 points in an 800 high area, y stays 0 and the lowest 200 points
// hang out.
TEST(PhoneSizingTest, PlacedKeepsTheTopAndRightEdgesOfAnOversizedWindow) {
  const Rect visible{0, 0, 1000, 800};
  const struct {
    const char* name;
    Size size;
    Point centre;
    Rect expected;
  } cases[] = {
      {"wider than the area", {1200, 400}, {500, 400}, {-200, 200, 1200, 400}},
      {"taller than the area: the top edge stays", {400, 1000}, {500, 400}, {300, 0, 400, 1000}},
      {"pushed back from the right", {200, 200}, {990, 400}, {800, 300, 200, 200}},
      {"pushed down from the top", {200, 200}, {500, 10}, {400, 0, 200, 200}},
  };
  for (const auto& c : cases) {
    const Rect got = PhoneWindowSizing::placed(c.size, c.centre, visible);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// A window that resizes itself keeps its top-left corner where the screen has room, and moves in
// by what it would pass the screen's edges; on a screen too small for it, it is placed as placed()
// places it.
TEST(PhoneSizingTest, AWindowResizedInPlaceStaysWhollyOnItsScreen) {
  // The largest corner at which a 386 × 183 window still fits here is 1366 − 386 = 980 across and
  // 768 − 183 = 585 down, which is where the edge cases below end up.
  const Rect laptop{0, 0, 1366, 768};
  const struct {
    const char* name;
    Rect visible;
    Rect frame;
    Size size;
    Rect expected;
  } cases[] = {
      {"room to grow", laptop, {100, 100, 337, 160}, {386, 183}, {100, 100, 386, 183}},
      {"at the right edge", laptop, {1029, 100, 337, 160}, {386, 183}, {980, 100, 386, 183}},
      {"at the bottom edge", laptop, {100, 608, 337, 160}, {386, 183}, {100, 585, 386, 183}},
      {"in the bottom right corner",
       laptop,
       {1029, 608, 337, 160},
       {386, 183},
       {980, 585, 386, 183}},
      {"in the corner at scale 2",
       {0, 0, 683, 384},
       {346, 224, 337, 160},
       {386, 183},
       {297, 201, 386, 183}},
      {"a 640x480 screen",
       {0, 0, 640, 480},
       {436, 276, 160, 160},
       {204, 204},
       {436, 276, 204, 204}},
      {"6 points short on a 640x480 screen",
       {0, 0, 640, 480},
       {440, 280, 160, 160},
       {204, 204},
       {436, 276, 204, 204}},
      {"a second screen beside the first",
       {1366, 0, 1920, 1040},
       {2949, 880, 337, 160},
       {386, 183},
       {2900, 857, 386, 183}},
      {"left past the left and top edges",
       laptop,
       {-20, -10, 337, 160},
       {386, 183},
       {0, 0, 386, 183}},
      {"a shrinking window keeps its corner",
       laptop,
       {980, 585, 386, 183},
       {337, 160},
       {980, 585, 337, 160}},
      {"wider and taller than the screen",
       {0, 0, 300, 150},
       {10, 10, 160, 100},
       {386, 183},
       {-86, 0, 386, 183}},
  };
  // The last case takes the other path: the old frame's centre (90, 60) is kept first, which would
  // put x at 90 − 193 = −103 and y at −31.5. The edge rules then give x = 300 − 386 = −86 and y =
  // 0.
  for (const auto& c : cases) {
    EXPECT_EQ(PhoneWindowSizing::resizedInPlace(c.frame, c.size, c.visible), c.expected) << c.name;
  }
}

// The order of preference when a new shape arrives: points per millimetre if both shapes have a
// physical size; for the first real shape after the placeholder, the stored scale, then the stored
// short side; otherwise the long side on show is kept. Values of 0 count as not stored.
TEST(PhoneSizingTest, AppliedShortSide) {
  PhoneShape portrait = PhoneShape::fallback(0.5, false, false);
  PhoneShape landscape = PhoneShape::fallback(2.0, false, false);
  PhoneShape small = portrait, large = portrait;
  small.shortSideMM = 60;
  large.shortSideMM = 120;
  const PhoneShape placeholder = PhoneShape::initial();
  struct Case {
    const char* what;
    PhoneShape old, shape;
    double shownWidth, shownHeight;
    RememberedScale remembered;
    double expected;
  };
  // Worked numbers: 300 points for 60 mm are 5 per millimetre, so 120 mm need 600. A stored scale
  // of 4 gives 4 × 60 = 240, although a short side of 300 is stored too. With nothing usable
  // stored, a long side of 800 at aspect 0.5 gives 400.
  const Case cases[] = {
      // 300 × 600 becomes 600 × 300.
      {"portrait to landscape keeps the long side", portrait, landscape, 300, 600, {}, 300},
      {"a stored short side plays no part after the first shape",
       portrait,
       landscape,
       300,
       600,
       {250.0, std::nullopt},
       300},
      {"both of known size keep the points per millimetre", small, large, 300, 600, {}, 600},
      {"the first shape of known size starts at the stored scale",
       placeholder,
       small,
       400,
       444,
       {300.0, 4.0},
       240},
      {"the first shape without a physical size starts at the stored short side",
       placeholder,
       portrait,
       348,
       387,
       {348.0, 4.0},
       348},
      {"a scale of 0 falls back to the stored short side",
       placeholder,
       small,
       348,
       387,
       {348.0, 0.0},
       348},
      {"with nothing stored the first shape keeps the long side",
       placeholder,
       small,
       400,
       800,
       {std::nullopt, 0.0},
       400},
      {"a stored short side of 0 is none",
       placeholder,
       portrait,
       400,
       800,
       {0.0, std::nullopt},
       400},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(appliedShort(c.old, c.shape, c.shownWidth, c.shownHeight, c.remembered),
                     c.expected)
        << c.what;
  }
}

TEST(PhoneSizingTest, MorphEasesBothShapeAndFrameAndEndsOnTheFinalFrame) {
  // The curve starts slowly and is symmetric about its middle. A quarter of the way in, it has
  // covered only 4 × 0.25³ = 0.0625 of the distance.
  EXPECT_DOUBLE_EQ(PhoneWindowMorph::eased(0), 0);
  EXPECT_DOUBLE_EQ(PhoneWindowMorph::eased(0.25), 0.0625);
  EXPECT_DOUBLE_EQ(PhoneWindowMorph::eased(0.5), 0.5);
  EXPECT_DOUBLE_EQ(PhoneWindowMorph::eased(1), 1);

  PhoneWindowMorph morph;
  morph.fromShape = PhoneShape::fallback(0.5, false, false);
  morph.toShape = PhoneShape::fallback(2.0, false, false);
  morph.fromShort = 300;
  morph.toShort = 300;
  morph.fromCentre = {500, 400};
  morph.toCentre = {600, 400};
  // Its centre is (600.5, 400.5), half a point off toCentre, so an end frame computed from the
  // centre would not equal it. This lets the last check tell the two apart.
  morph.finalFrame = {281, 235, 639, 331};
  morph.start = 10;
  // Halfway in time is also halfway along the eased curve, so the expected values are plain
  // midpoints: x between 500 and 600 is 550, and the aspect is √(0.5 × 2) = 1, where an arithmetic
  // mean would give 1.25.
  const auto middle = morph.at(10 + PhoneWindowMorph::kDuration / 2);
  EXPECT_FALSE(middle.done);
  EXPECT_NEAR(middle.shape.aspect, 1.0, 1e-9);  // aspects blend geometrically
  EXPECT_NEAR(middle.frame.midX(), 550, 1e-9);
  EXPECT_NEAR(middle.frame.midY(), 400, 1e-9);
  // Frames on the way are compared with the unrounded size, so that rounding to whole points does
  // not make the window jitter as it moves.
  const Size raw = PhoneWindowMorph::rawSize(middle.shape, 300);
  EXPECT_NEAR(middle.frame.width, raw.width, 1e-9);
  // One second after the start is past the end of the morph; times beyond the duration must hold
  // the final state and not run on.
  const auto last = morph.at(11);
  EXPECT_TRUE(last.done);
  EXPECT_EQ(last.frame, morph.finalFrame);
  EXPECT_EQ(last.shape, morph.toShape);
}

// The least window is 160 in its short direction and the shape's share of it in the long one:
// every size of the shape at least this large keeps 160 both ways.
TEST(PhoneSizingTest, TheLeastWindowFollowsItsShape) {
  struct Case {
    double aspect;
    double width, height;
  };
  const double sideways = 2.1048;  // a 780 x 360 phone's body on its side
  // 160 × 2.1048 = 336.77 becomes 337, on whichever side is the long one. Aspects that describe no
  // shape (zero, negative, NaN, infinite) fall back to a square of 160, so the result is usable
  // for any input.
  const Case cases[] = {
      {sideways, 337, 160}, {1 / sideways, 160, 337}, {1, 160, 160},
      {2, 320, 160},        {0.5, 160, 320},          {0, 160, 160},
      {-1, 160, 160},       {NAN, 160, 160},          {INFINITY, 160, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aspect);
    const Size least = PhoneWindowSizing::least(c.aspect, 160);
    EXPECT_EQ(least.width, c.width);
    EXPECT_EQ(least.height, c.height);
    // The fallback cases are left out because dividing by their aspect gives no meaningful height.
    if (c.aspect > 0 && std::isfinite(c.aspect)) {
      // A window manager that meets the least width and keeps the shape gives no less height.
      EXPECT_GE(std::round(least.width / c.aspect), 160);
    }
  }
}

}  // namespace
}  // namespace tessaranth
