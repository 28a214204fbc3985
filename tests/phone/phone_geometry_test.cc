/*
 * Checks how a phone's JSON description becomes a PhoneGeometry. Width and height decide whether
 * there is a description at all; any other key tested here that is missing or malformed falls back
 * alone and leaves the rest usable. Lists are filtered and capped, so a long or odd message yields
 * a bounded result. The last test derives the physical size from the parsed pixels and densities.
 */
#include "phone/phone_geometry.h"

#include <gtest/gtest.h>

#include <string>

#include "phone/phone_msg.h"

namespace tessaranth {
namespace {

std::optional<PhoneGeometry> parse(const std::string& json) {
  return PhoneGeometry::fromJson(jsonObject(bytesOf(json)));
}

// A description of 1000 x 2000 with the given extra keys.
PhoneGeometry with(const std::string& keys) {
  // This check does not stop the test, because the fatal kind needs a function that returns void.
  // A failed parse is recorded and the caller goes on with an empty geometry.
  auto geometry = parse(R"({"w":1000,"h":2000)" + (keys.empty() ? "" : "," + keys) + "}");
  EXPECT_TRUE(geometry) << keys;
  return geometry.value_or(PhoneGeometry{});
}

TEST(PhoneGeometryTest, TheSidesDecideWhetherThereIsADescription) {
  struct Case {
    const char* json;
    std::optional<std::pair<int, int>> size;
  };
  // Sides from 1 to 16384 are accepted, both ends included, and fractions are cut off: 1080.9
  // becomes 1080. Strings and booleans do not count as numbers. The twenty-digit width is 2^64 +
  // 1, which would pass as 1 if it wrapped.
  const Case cases[] = {
      {R"({"w":1,"h":16384})", std::pair{1, 16384}},
      {R"({"w":16384,"h":1})", std::pair{16384, 1}},
      {R"({"w":1080.9,"h":2400})", std::pair{1080, 2400}},
      {R"({"w":0,"h":2400})", std::nullopt},
      {R"({"w":1080})", std::nullopt},
      {R"({"w":16385,"h":2400})", std::nullopt},
      {R"({"w":"1080","h":2400})", std::nullopt},
      {R"({"w":true,"h":2400})", std::nullopt},
      {R"({"w":-1080,"h":2400})", std::nullopt},
      // Beyond 64 bits: absent, not wrapped or saturated into range.
      {R"({"w":18446744073709551617,"h":2400})", std::nullopt},
      {R"({"w":1e300,"h":2400})", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto geometry = parse(c.json);
    // Both must agree before the expected size is read below, since a row without one has nothing
    // to read.
    ASSERT_EQ(geometry.has_value(), c.size.has_value()) << c.json;
    if (geometry) {
      EXPECT_EQ(geometry->width, c.size->first) << c.json;
      EXPECT_EQ(geometry->height, c.size->second) << c.json;
    }
  }
}

TEST(PhoneGeometryTest, NumbersFallBackOneByOne) {
  // Rotation is reduced to 0 to 3, also from below zero: 5 gives 1 and -1 gives 3. 4.7 is cut to 4
  // first and so gives 0. A string, or 2^63, which is one too large for a signed 64-bit number,
  // falls back to 0.
  EXPECT_EQ(with(R"("rotation":5)").rotation, 1);
  EXPECT_EQ(with(R"("rotation":-1)").rotation, 3);
  EXPECT_EQ(with(R"("rotation":4.7)").rotation, 0);
  EXPECT_EQ(with(R"("rotation":"1")").rotation, 0);
  EXPECT_EQ(with(R"("rotation":9223372036854775808)").rotation, 0);
  auto numbers = with(R"("density":420.7,"xdpi":401,"ydpi":"x")");
  EXPECT_EQ(numbers.density, 420);
  EXPECT_EQ(numbers.xdpi, 401.0);
  EXPECT_EQ(numbers.ydpi, 0.0);
}

TEST(PhoneGeometryTest, CornersAreFourClampedNumbersOrFourZeros) {
  using Corners = std::array<double, 4>;
  struct Case {
    const char* corners;
    Corners expected;
  };
  // Entries that are not numbers are dropped before the count, so the row with "x" still has its
  // four, while five numbers give zeros. Values are clamped after that: on this phone, 1000 wide,
  // -5 becomes 0 and 600 becomes 500.
  const Case cases[] = {
      {"[1,2,3]", {0, 0, 0, 0}},        {"[1,2,3,4,5]", {0, 0, 0, 0}},
      {"[1,-5,600,4]", {1, 0, 500, 4}}, {R"([1,"x",2,3.5,4])", {1, 2, 3.5, 4}},
      {R"({"a":1})", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with(std::string(R"("corners":)") + c.corners).corners, c.expected) << c.corners;
  }
}

TEST(PhoneGeometryTest, CutoutsAreRectanglesWithinTheCap) {
  // Entries are left, top, right, bottom. The first has its right edge before its left and is
  // dropped; the second has equal edges and stays, with width 0. "x" is skipped, which leaves
  // 1,2,3,4 and so {1, 2, 2, 2}. The cap counts entries as sent, the dropped ones too, so just two
  // of the unit squares are reached.
  auto geometry = with(R"("cutout":[[10,20,5,30],[10,20,10,30],[1,2,3],[1,2,3,"x",4],)"
                       R"([1,2,3,4,5],7,[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,9,9]])");
  // The ninth entry is not looked at.
  std::vector<Rect> expected = {{10, 20, 0, 10}, {1, 2, 2, 2}, {0, 0, 1, 1}, {0, 0, 1, 1}};
  EXPECT_EQ(geometry.cutouts, expected);
  EXPECT_TRUE(with(R"("cutout":{"a":[0,0,1,1]})").cutouts.empty());
}

TEST(PhoneGeometryTest, OutlinesArePairsWithinTheCap) {
  // An outline is a flat list of x and y that needs at least three whole pairs. Seven numbers hold
  // three pairs but leave one over, so the outline is dropped, not shortened.
  EXPECT_TRUE(with(R"("cutoutPath":[[1,2,3,4,5]])").cutoutPaths.empty());
  EXPECT_TRUE(with(R"("cutoutPath":[[1,2,3,4,5,6,7]])").cutoutPaths.empty());
  // Without "x" six numbers remain, which make three points; the bare 3 is no outline and is
  // skipped.
  auto triangle = with(R"("cutoutPath":[[1,2,"x",3,4,5,6],3])");
  ASSERT_EQ(triangle.cutoutPaths.size(), 1u);
  EXPECT_EQ(triangle.cutoutPaths[0], (std::vector<Point>{{1, 2}, {3, 4}, {5, 6}}));

  std::string long_outline = "[";
  for (int i = 0; i < 2000; ++i) long_outline += (i ? "," : "") + std::to_string(i);
  long_outline += "]";
  auto big = with(R"("cutoutPath":[)" + long_outline + "]");
  ASSERT_EQ(big.cutoutPaths.size(), 1u);
  ASSERT_EQ(big.cutoutPaths[0].size(), 512u);
  // Point k is (2k, 2k + 1), so the last one kept, number 511, is (1022, 1023): the cap keeps the
  // start of the outline.
  EXPECT_EQ(big.cutoutPaths[0].back(), (Point{1022, 1023}));

  std::string nine = "[";
  for (int i = 0; i < 9; ++i) nine += (i ? "," : "") + std::string("[0,0,1,0,1,1]");
  nine += "]";
  EXPECT_EQ(with(R"("cutoutPath":)" + nine).cutoutPaths.size(), 8u);
}

TEST(PhoneGeometryTest, AFoldNeedsItsBounds) {
  EXPECT_EQ(with(R"("fold":{"orientation":"horizontal","state":"half"})").fold, std::nullopt);
  EXPECT_EQ(with(R"("fold":{"bounds":[0,0,1]})").fold, std::nullopt);
  EXPECT_EQ(with(R"("fold":[0,0,1,1])").fold, std::nullopt);
  // The bounds become a position and a size: 990 to 1010 is a height of 20. The guessed flag needs
  // a real true, so the 1 in the next description leaves it off.
  auto fold = with(R"("fold":{"bounds":[0,990,1000,1010],"orientation":"horizontal",)"
                   R"("state":"half","guessed":true})")
                  .fold;
  EXPECT_EQ(fold, (PhoneGeometry::Fold{{0, 990, 1000, 20}, true, true, true}));
  auto plain = with(R"("fold":{"bounds":[500,0,500,2000],"orientation":"vertical",)"
                    R"("state":"flat","guessed":1})")
                   .fold;
  EXPECT_EQ(plain, (PhoneGeometry::Fold{{500, 0, 0, 2000}, false, false, false}));
}

TEST(PhoneGeometryTest, PhysicalSize) {
  struct Case {
    const char* json;
    std::optional<double> mm;
  };
  // The size is short side / dpi * 25.4, with the dpi of the axis that is shorter, and xdpi for a
  // square. A dpi must be above 40: an xdpi of 40 gives way to a density of 41. Results from 25 to
  // 260 mm are kept, both ends included, so 249 pixels at 254 dpi, 24.9 mm, give nothing.
  const Case cases[] = {
      {R"({"w":1968,"h":2184,"xdpi":373.4})", 1968 / 373.4 * 25.4},
      {R"({"w":100,"h":200,"density":40})", std::nullopt},
      {R"({"w":100,"h":200,"density":41})", 100 / 41.0 * 25.4},
      {R"({"w":100,"h":200,"xdpi":40,"density":41})", 100 / 41.0 * 25.4},
      {R"({"w":1000,"h":1000,"xdpi":254,"ydpi":127})", 100},
      {R"({"w":2000,"h":1000,"xdpi":127,"ydpi":254})", 100},
      {R"({"w":250,"h":500,"xdpi":254})", 25},
      {R"({"w":249,"h":500,"xdpi":254})", std::nullopt},
      {R"({"w":1300,"h":2000,"xdpi":127})", 260},
      {R"({"w":2601,"h":3000,"xdpi":254})", std::nullopt},
      {R"({"w":1000,"h":2000})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Read without a check, so each row needs sides that parse.
    auto mm = parse(c.json)->shortSideMM();
    ASSERT_EQ(mm.has_value(), c.mm.has_value()) << c.json;
    if (mm) {
      EXPECT_DOUBLE_EQ(*mm, *c.mm) << c.json;
    }
  }
}

}  // namespace
}  // namespace tessaranth
