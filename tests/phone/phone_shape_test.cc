/*
 * Checks how a phone's described geometry becomes a PhoneShape, a drawing outline in relative
 * units, and how shapes are chosen and blended. JSON goes through PhoneGeometry into a shape
 * marked exact; without a description, a shape is guessed from the picture's aspect and hinge
 * flags. The picker decides between the two, and interpolation moves from one shape to another.
 * Expected values are mostly ratios worked out from the pixel sizes in the JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "phone/phone_geometry.h"
#include "phone/phone_msg.h"

namespace tessaranth {
namespace {

// ASSERT_TRUE needs a void function, so a failed parse is recorded here and the test goes on with
// an empty geometry instead of dereferencing nothing.
PhoneGeometry parse(const std::string& json) {
  auto geometry = PhoneGeometry::fromJson(jsonObject(bytesOf(json)));
  EXPECT_TRUE(geometry) << json;
  return geometry.value_or(PhoneGeometry{});
}

// The foldable of the worked example: 1968 x 2184, xdpi 373.4, one outlined cutout and a vertical
// fold line down the middle.
PhoneGeometry foldable() {
  return parse(R"({"w":1968,"h":2184,"xdpi":373.4,"corners":[48,48,52,52],)"
               R"("cutout":[[0,0,10,10],[0,0,20,20]],)"
               R"("cutoutPath":[[1650,40,1730,40,1730,120,1650,120]],)"
               R"("fold":{"bounds":[984,0,984,2184],"guessed":true}})");
}

PhoneVideoConfig picture(int width, int height, bool hinge = false, bool horizontal = false) {
  return {VideoCodec::h264, width, height, 0, hinge, horizontal, {}};
}

TEST(PhoneShapeTest, TheWorkedExample) {
  PhoneShape shape(foldable());
  // 1968 / 2184 is 0.9011. Corner radii are divided by the width, here the short side: 48 / 1968
  // is 0.0244.
  EXPECT_NEAR(shape.aspect, 0.9011, 1e-4);
  ASSERT_EQ(shape.corners.size(), 4u);
  EXPECT_NEAR(shape.corners[0], 0.0244, 1e-4);
  EXPECT_NEAR(shape.corners[1], 0.0244, 1e-4);
  EXPECT_NEAR(shape.corners[2], 0.0264, 1e-4);
  EXPECT_NEAR(shape.corners[3], 0.0264, 1e-4);
  ASSERT_TRUE(shape.shortSideMM);
  // 1968 pixels / 373.4 per inch * 25.4 gives 133.87 mm. The bezel is 3 mm of that, 3 / 133.87 =
  // 0.0224.
  EXPECT_NEAR(*shape.shortSideMM, 133.87, 1e-2);
  EXPECT_NEAR(shape.bezel, 0.0224, 1e-4);
  // The outline wins over the two rectangles.
  ASSERT_EQ(shape.cutouts.size(), 1u);
  const auto& cutout = shape.cutouts[0];
  // Horizontal values are divided by the width and vertical ones by the height, so the 80-pixel
  // square has unequal sides: 80 / 1968 and 80 / 2184.
  EXPECT_NEAR(cutout.rect.x, 0.838, 1e-3);
  EXPECT_NEAR(cutout.rect.y, 0.0183, 1e-4);
  EXPECT_NEAR(cutout.rect.width, 0.0407, 1e-4);
  EXPECT_NEAR(cutout.rect.height, 0.0366, 1e-4);
  ASSERT_TRUE(cutout.outline);
  EXPECT_EQ(cutout.outline->size(), 4u);
  ASSERT_TRUE(shape.hinge);
  EXPECT_EQ(*shape.hinge, (PhoneShape::Hinge{0.5, 0, false, false}));
  EXPECT_TRUE(shape.exact);
}

TEST(PhoneShapeTest, BezelAndHingeRules) {
  struct Case {
    const char* json;
    double bezel;
  };
  // 3 mm over the short side, held within 0.015..0.06: 250 mm would give 0.012 and 30 mm 0.1. With
  // only a density there is no physical size, so the default 0.028 applies.
  const Case cases[] = {
      {R"({"w":2500,"h":5000,"xdpi":254})", 0.015},  // 250 mm
      {R"({"w":300,"h":600,"xdpi":254})", 0.06},     // 30 mm
      {R"({"w":100,"h":200,"density":40})", 0.028},
      {R"({"w":1000,"h":2000,"xdpi":254})", 0.03},  // 100 mm
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(PhoneShape(parse(c.json)).bezel, c.bezel) << c.json;

  PhoneShape plain(parse(R"({"w":1000,"h":2000,"cutout":[[100,0,300,100]]})"));
  EXPECT_EQ(plain.cutouts,
            (std::vector<PhoneShape::Cutout>{{Rect{0.1, 0, 0.2, 0.05}, std::nullopt}}));
  EXPECT_EQ(plain.hinge, std::nullopt);

  PhoneShape across(parse(
      R"({"w":1000,"h":2000,"fold":{"bounds":[0,990,1000,1030],"orientation":"horizontal","state":"half"}})"));
  // The position is the middle of the fold over the height, 1010 / 2000 = 0.505, but the thickness
  // is measured against the short side: 40 / 1000 = 0.04.
  EXPECT_EQ(across.hinge, (PhoneShape::Hinge{0.505, 0.04, true, true}));
  // The position is clamped, the thickness is not.
  PhoneShape outside(parse(R"({"w":1000,"h":2000,"fold":{"bounds":[1500,0,3500,10]}})"));
  // The middle, 2500 / 1000, is clamped to 1, while the thickness stays 2000 / 1000. Without an
  // orientation the fold counts as vertical, though these bounds are wider than tall.
  EXPECT_EQ(outside.hinge, (PhoneShape::Hinge{1, 2, false, false}));
}

TEST(PhoneShapeTest, FallbackAndInitial) {
  PhoneShape initial = PhoneShape::initial();
  EXPECT_EQ(initial.aspect, 0.9);
  EXPECT_EQ(initial.corners, (std::vector<double>{0.03, 0.03, 0.03, 0.03}));
  EXPECT_EQ(initial.bezel, 0.028);
  EXPECT_FALSE(initial.exact);

  PhoneShape guessed = PhoneShape::fallback(0.01, true, true);
  EXPECT_EQ(guessed.aspect, 0.05);
  EXPECT_EQ(guessed.hinge, (PhoneShape::Hinge{0.5, 0, true, false}));
  // NaN also ends at the lower bound, so no later size is computed from it.
  EXPECT_EQ(PhoneShape::fallback(std::nan(""), false, false).aspect, 0.05);
}

TEST(PhoneShapeTest, ThePickerComparesAspects) {
  // Aspect 0.45 against pictures of 0.46 (2.2 %) and 0.47 (4.3 %).
  auto described = parse(R"({"w":900,"h":2000})");
  PhoneVideoConfig close = picture(920, 2000);
  PhoneVideoConfig far = picture(940, 2000);
  EXPECT_EQ(PhoneShapePicker::pick(described, &close), PhoneShape(described));
  // A description that doesn't fit the picture gives no shape at all, not a guess from the
  // picture.
  EXPECT_EQ(PhoneShapePicker::pick(described, &far), std::nullopt);
  EXPECT_EQ(PhoneShapePicker::pick(described, nullptr), PhoneShape(described));
  EXPECT_EQ(PhoneShapePicker::pick(std::nullopt, nullptr), std::nullopt);

  // Zero height must not divide: the result equals the fallback for 1080, as if the height were 1.
  PhoneVideoConfig flat = picture(1080, 0, true, false);
  EXPECT_EQ(PhoneShapePicker::pick(std::nullopt, &flat), PhoneShape::fallback(1080, true, false));
  PhoneVideoConfig narrow = picture(10, 1000);
  EXPECT_EQ(PhoneShapePicker::pick(std::nullopt, &narrow)->aspect, 0.05);
}

TEST(PhoneShapeTest, Blending) {
  PhoneShape portrait(foldable());
  PhoneShape landscape = PhoneShape::fallback(1 / portrait.aspect, false, false);
  // Aspects blend by ratio, so a shape and its rotated counterpart meet at exactly 1. A plain
  // average of 0.9011 and 1.1098 would give 1.0054.
  EXPECT_NEAR(portrait.interpolated(landscape, 0.5).aspect, 1.0, 1e-12);

  // Numbers glide, but cutouts, an unmatched hinge and the exact flag can't be mixed, so they
  // switch at one half.
  PhoneShape early = portrait.interpolated(landscape, 0.49);
  EXPECT_EQ(early.cutouts, portrait.cutouts);
  EXPECT_EQ(early.hinge, portrait.hinge);
  EXPECT_TRUE(early.exact);
  EXPECT_NEAR(early.bezel, portrait.bezel + (0.028 - portrait.bezel) * 0.49, 1e-12);
  PhoneShape late = portrait.interpolated(landscape, 0.5);
  EXPECT_TRUE(late.cutouts.empty());
  EXPECT_EQ(late.hinge, std::nullopt);
  EXPECT_FALSE(late.exact);

  // Into a hinge: nothing before one half, the target's hinge whole from then on.
  PhoneShape hinged = PhoneShape::fallback(0.9, true, false);
  EXPECT_EQ(PhoneShape::initial().interpolated(hinged, 0.49).hinge, std::nullopt);
  EXPECT_EQ(PhoneShape::initial().interpolated(hinged, 0.5).hinge, hinged.hinge);

  // Hinges of one orientation blend.
  PhoneShape a = PhoneShape::fallback(0.9, true, true);
  PhoneShape b = a;
  b.hinge = PhoneShape::Hinge{0.7, 0.1, true, true};
  // 0.5 + 0.2 * 0.25 = 0.55, and 0.1 * 0.25 = 0.025. The last flag is set only in the target, yet
  // already holds at 0.25 instead of waiting for one half.
  EXPECT_EQ(a.interpolated(b, 0.25).hinge, (PhoneShape::Hinge{0.55, 0.025, true, true}));

  // The ends and a NaN.
  EXPECT_EQ(portrait.interpolated(landscape, 0), portrait);
  EXPECT_EQ(portrait.interpolated(landscape, -1), portrait);
  EXPECT_EQ(portrait.interpolated(landscape, 1), landscape);
  EXPECT_EQ(portrait.interpolated(landscape, std::numeric_limits<double>::quiet_NaN()), portrait);

  // Radii over the shorter list.
  PhoneShape two = PhoneShape::initial();
  // Two radii against four give two, so neither list is read past its end.
  two.corners = {0.1, 0.2};
  EXPECT_EQ(two.interpolated(PhoneShape::initial(), 0.5).corners.size(), 2u);
}

}  // namespace
}  // namespace tessaranth
