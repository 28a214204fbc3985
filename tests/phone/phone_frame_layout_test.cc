/*
 * Checks how a phone's shape is fitted into a window's bounds: the screen rectangle, the bezel
 * around it, the corner radii, the hinge and the cutouts, and the paths drawn from them. A shape
 * holds proportions, and the layout turns them into points, snapping the screen's edges to device
 * pixels for the given scale. The expected numbers therefore depend on bounds, shape and scale
 * together. The path tests compare whole element lists, so order and starting point count as well
 * as shape.
 */
#include "phone/phone_frame_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tessaranth {
namespace {

using Kind = PhonePath::Element::Kind;

// Compares with a small tolerance, since the edges come from divisions and products that need not
// be exact in binary.
void expectRect(const Rect& actual, const Rect& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
  EXPECT_NEAR(actual.width, expected.width, 1e-9) << what;
  EXPECT_NEAR(actual.height, expected.height, 1e-9) << what;
}

// The shape of the worked foldable: 1968 x 2184 pixels, 133.87 mm across, a vertical fold line.
PhoneShape foldable() {
  // Fold bounds are left, top, right, bottom, so 984 twice makes a fold of no width in the middle
  // of the 1968 pixels.
  auto geometry = PhoneGeometry::fromJson(
      jsonObject(bytesOf(R"({"w":1968,"h":2184,"xdpi":373.4,"corners":[48,48,52,52],)"
                         R"("fold":{"bounds":[984,0,984,2184]}})")));
  return PhoneShape(*geometry);
}

// Sets nothing but the aspect, so bezel and radii come from the shape's defaults.
PhoneShape plain(double aspect) {
  PhoneShape shape;
  shape.aspect = aspect;
  return shape;
}

TEST(PhoneFrameLayoutTest, TheWorkedExample) {
  PhoneFrameLayout layout({0, 0, 400, 800}, foldable(), 2);
  // At scale 2 the edges snap to half points. An unsnapped left edge of about 8.58 is 17.16
  // pixels, which rounds to 17 and gives 8.5; the right edge, about 391.42, becomes 391.5, hence
  // the width of 383.
  expectRect(layout.screen, {8.5, 187.5, 383, 425}, "screen");
  EXPECT_NEAR(layout.bezel, 8.58, 0.005);
  const double screenRadii[] = {9.34, 9.34, 10.12, 10.12};
  const double outerRadii[] = {17.92, 17.92, 18.70, 18.70};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(layout.screenRadii[i], screenRadii[i], 0.005) << i;
    EXPECT_NEAR(layout.outerRadii[i], outerRadii[i], 0.01) << i;
    EXPECT_DOUBLE_EQ(layout.outerRadii[i], layout.screenRadii[i] + layout.bezel) << i;
  }
  ASSERT_TRUE(layout.hinge);
  // The hinge is measured from the screen's own corner, not from the bounds: 984 / 1968 of 383 is
  // 191.5. A fold line keeps its zero width.
  expectRect(*layout.hinge, {191.5, 0, 0, 425}, "hinge");
}

TEST(PhoneFrameLayoutTest, SquareBounds) {
  struct Case {
    double aspect;
    double scale;
    Rect screen;
  };
  const Case cases[] = {
      {1, 2, {8, 8, 284, 284}},
      {0.45, 2, {84, 3.5, 132, 293}},
      {2.2, 1, {4, 84, 292, 132}},
  };
  for (const auto& c : cases) {
    PhoneFrameLayout layout({0, 0, 300, 300}, plain(c.aspect), c.scale);
    expectRect(layout.screen, c.screen, "aspect " + std::to_string(c.aspect));
  }
  PhoneFrameLayout tall({0, 0, 300, 300}, plain(0.45), 2);
  // The bezel and radius follow the snapped short side of 132: 0.028 * 132 = 3.696 and 0.03 * 132
  // = 3.96. The outer radius is their sum.
  EXPECT_NEAR(tall.bezel, 3.696, 1e-9);
  EXPECT_NEAR(tall.screenRadii[0], 3.96, 1e-9);
  EXPECT_NEAR(tall.outerRadii[0], 7.656, 1e-9);
}

TEST(PhoneFrameLayoutTest, EdgesLieOnDevicePixels) {
  for (double scale : {1.0, 2.0, 3.0}) {
    for (double width : {301.0, 333.3, 417.77}) {
      // The origin of 0.25 is off the pixel grid at all three scales, so edges cannot land on it
      // just because the bounds did.
      PhoneFrameLayout layout({0.25, 0, width, width * 1.7}, foldable(), scale);
      for (double edge :
           {layout.screen.x, layout.screen.y, layout.screen.maxX(), layout.screen.maxY()}) {
        EXPECT_DOUBLE_EQ(edge * scale, std::round(edge * scale)) << scale << " " << width;
      }
    }
  }
}

TEST(PhoneFrameLayoutTest, RadiiAndScaling) {
  PhoneShape round = plain(0.5);
  // Corners are fractions of the short side. 0.7 is more than a side can hold and is cut to half
  // of it; a square corner still gets an outer radius as large as the bezel.
  round.corners = {0.7, 0, 0.1, 0.1};
  PhoneFrameLayout layout({0, 0, 200, 400}, round, 1);
  double shortSide = layout.screen.width;
  EXPECT_DOUBLE_EQ(layout.screenRadii[0], shortSide / 2);
  EXPECT_DOUBLE_EQ(layout.screenRadii[1], 0);
  EXPECT_DOUBLE_EQ(layout.outerRadii[1], layout.bezel);

  PhoneFrameLayout doubled({0, 0, 400, 800}, round, 1);
  // Each edge snaps on its own: up to a pixel apart per edge.
  EXPECT_NEAR(doubled.screen.width, 2 * layout.screen.width, 2);
  EXPECT_NEAR(doubled.bezel, 2 * layout.bezel, 0.1);
  // The two widths may differ by 2 after snapping, and a tenth of that is 0.2, within the
  // tolerance.
  EXPECT_NEAR(doubled.screenRadii[2], 2 * layout.screenRadii[2], 0.25);
}

TEST(PhoneFrameLayoutTest, EmptyBoundsGiveAZeroScreen) {
  for (const Rect& bounds : {Rect{}, Rect{10, 10, 0, 300}}) {
    PhoneFrameLayout layout(bounds, PhoneShape::fallback(0.5, true, true), 2);
    // With no room, sizes must come out as zero and not as the result of a division by zero; the
    // hinge is still there, with a finite position.
    EXPECT_EQ(layout.screen.width, 0);
    EXPECT_EQ(layout.screen.height, 0);
    EXPECT_EQ(layout.bezel, 0);
    EXPECT_EQ(layout.screenRadii[0], 0);
    ASSERT_TRUE(layout.hinge);
    EXPECT_TRUE(std::isfinite(layout.hinge->y));
  }
}

TEST(PhoneFrameLayoutTest, CutoutsScaleWithTheScreen) {
  PhoneShape shape = plain(1);
  shape.cutouts = {{Rect{0.5, 0.1, 0.1, 0.05}, std::vector<Point>{{0.5, 0.1}, {0.6, 0.15}}},
                   {Rect{0, 0, 0.2, 0.2}, std::nullopt}};
  PhoneFrameLayout layout({0, 0, 300, 300}, shape, 2);
  ASSERT_EQ(layout.cutouts.size(), 2u);
  // The screen is 284 points square here, so 0.5 gives 142, 0.1 gives 28.4 and 0.05 gives 14.2. As
  // with the hinge, the screen's own offset of 8 is not added.
  expectRect(layout.cutouts[0].rect, {142, 28.4, 28.4, 14.2}, "cutout");
  EXPECT_EQ(layout.cutouts[0].outline->size(), 2u);
  EXPECT_EQ(layout.cutouts[1].outline, std::nullopt);
}

TEST(PhoneFrameLayoutTest, RoundedRectElements) {
  using E = PhonePath::Element;
  // Radii run from the top left clockwise, and missing ones count as 0. A square corner gets a
  // line to its point and no arc. An arc holds its end point, centre, radius and start angle,
  // where 0 is right, 180 left and 270 top.
  PhonePath oneCorner = PhoneFrameLayout::roundedRect({0, 0, 100, 50}, {5});
  std::vector<E> expected = {
      {Kind::move, {5, 0}, {}, 0, 0},    {Kind::line, {100, 0}, {}, 0, 0},
      {Kind::line, {100, 50}, {}, 0, 0}, {Kind::line, {0, 50}, {}, 0, 0},
      {Kind::line, {0, 5}, {}, 0, 0},    {Kind::arc, {5, 0}, {5, 5}, 5, 180},
      {Kind::close, {}, {}, 0, 0},
  };
  EXPECT_EQ(oneCorner.elements, expected);

  // Radii of 100 are cut to 25, half of the shorter side, and -3 counts as 0, which leaves the
  // bottom left corner square.
  PhonePath oversize = PhoneFrameLayout::roundedRect({10, 10, 100, 50}, {100, 100, 100, -3});
  std::vector<E> limited = {
      {Kind::move, {35, 10}, {}, 0, 0},
      {Kind::line, {85, 10}, {}, 0, 0},
      {Kind::arc, {110, 35}, {85, 35}, 25, 270},
      {Kind::line, {110, 35}, {}, 0, 0},
      {Kind::arc, {85, 60}, {85, 35}, 25, 0},
      {Kind::line, {10, 60}, {}, 0, 0},
      {Kind::line, {10, 35}, {}, 0, 0},
      {Kind::arc, {35, 10}, {35, 35}, 25, 180},
      {Kind::close, {}, {}, 0, 0},
  };
  EXPECT_EQ(oversize.elements, limited);
}

TEST(PhoneFrameLayoutTest, CutoutPathOneSubpathEach) {
  PhoneFrameLayout layout;
  // Two points enclose no area, so the first cutout is drawn from its rectangle as a pill, with
  // half the short side, 5, as radius. Three points are enough to draw the outline itself.
  layout.cutouts = {
      {Rect{10, 20, 40, 10}, std::vector<Point>{{10, 20}, {50, 30}}},
      {Rect{0, 0, 30, 30}, std::vector<Point>{{0, 0}, {30, 0}, {15, 30}}},
  };
  PhonePath path = layout.cutoutPath();
  PhonePath pill = PhoneFrameLayout::roundedRect({10, 20, 40, 10}, {5, 5, 5, 5});
  // Stops the test before the slices below could run past the end of the path.
  ASSERT_GT(path.elements.size(), pill.elements.size());
  EXPECT_EQ(std::vector(path.elements.begin(), path.elements.begin() + pill.elements.size()),
            pill.elements);
  std::vector<PhonePath::Element> triangle = {
      {Kind::move, {0, 0}, {}, 0, 0},
      {Kind::line, {30, 0}, {}, 0, 0},
      {Kind::line, {15, 30}, {}, 0, 0},
      {Kind::close, {}, {}, 0, 0},
  };
  EXPECT_EQ(std::vector(path.elements.begin() + pill.elements.size(), path.elements.end()),
            triangle);
}

}  // namespace
}  // namespace tessaranth
