/*
 * Draws icons from files, from PNG bytes in memory and from the built-in SVG, then decodes each
 * result again to check size, alpha and single pixels. Inputs are made on the spot: PngProbe
 * encodes flat colours, text() turns the bytes into file content, and TempFolder holds what
 * drawFile() reads. decoded() stands between renderer and pixel checks and turns a missing or
 * unreadable result into a failed expectation plus an empty probe. Refused input is compared with
 * nullopt directly.
 */
#include "platform/icon_renderer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "support/png_probe.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

using test::PngProbe;
using Pixel = PngProbe::Pixel;

constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel kClear{0, 0, 0, 0};

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

const std::string kBlueSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
                             R"(<rect width="16" height="16" fill="#0000ff"/></svg>)";

// EXPECT records a failure but lets the test run on, so after one the caller holds an empty probe.
// That is why the tests look at width or rgba before they read pixels.
PngProbe decoded(const std::optional<IconRenderer::Png>& png) {
  EXPECT_TRUE(png.has_value());
  if (!png) return {};
  auto probe = PngProbe::decode(*png);
  EXPECT_TRUE(probe.has_value());
  return probe.value_or(PngProbe{});
}

TEST(IconRendererTest, SmallPngAndScalableSvgFillTheSquareWithAlpha) {
  const test::TempFolder folder("icon-renderer");
  folder.write("red.png", text(PngProbe::solid(48, 48, kRed)));
  folder.write("blue.svg", kBlueSvg);
  for (const auto& [file, colour] :
       std::vector<std::pair<std::string, Pixel>>{{"red.png", kRed}, {"blue.svg", kBlue}}) {
    const auto probe = decoded(IconRenderer::drawFile(folder / file, 128));
    EXPECT_EQ(probe.width, 128) << file;
    EXPECT_EQ(probe.height, 128) << file;
    EXPECT_TRUE(probe.hasAlpha) << file;
    // Skips only the pixel reads of this file, so the other one is still tested.
    if (probe.rgba.empty()) continue;
    EXPECT_EQ(probe.at(64, 64), colour) << file;
    // The far corners show that the picture reaches the edges: 48 pixels grow by 128 / 48, the 16
    // units of the view box by 8.
    EXPECT_EQ(probe.at(0, 0), colour) << file;
    EXPECT_EQ(probe.at(127, 127), colour) << file;
  }
}

TEST(IconRendererTest, WidePictureIsCentredKeepingItsAspect) {
  // 48 × 24 scales to 128 × 64, with 32 transparent rows above and below.
  const auto probe = decoded(IconRenderer::drawPng(text(PngProbe::solid(48, 24, kRed)), 128));
  ASSERT_EQ(probe.width, 128);
  // The picture covers rows 32 to 95, so rows 10 and 117 are clear while 40 and 87 below are red.
  EXPECT_EQ(probe.at(64, 10), kClear);
  EXPECT_EQ(probe.at(64, 117), kClear);
  EXPECT_EQ(probe.at(0, 64), kRed);
  EXPECT_EQ(probe.at(64, 40), kRed);
  EXPECT_EQ(probe.at(127, 87), kRed);
}

TEST(IconRendererTest, HalfTransparentColoursComeOutStraightNotPremultiplied) {
  const auto probe =
      decoded(IconRenderer::drawPng(text(PngProbe::solid(16, 16, {200, 100, 50, 128})), 32));
  ASSERT_EQ(probe.width, 32);
  const Pixel centre = probe.at(16, 16);
  EXPECT_EQ(centre.a, 128);
  // Premultiplied by 128 / 255, red would come out near 100 and green near 50. The tolerance of 2
  // only leaves room for rounding.
  EXPECT_NEAR(centre.r, 200, 2);
  EXPECT_NEAR(centre.g, 100, 2);
  EXPECT_NEAR(centre.b, 50, 2);
}

TEST(IconRendererTest, GenericIconIsOurSvgDrawnAtTheSide) {
  const auto probe = decoded(IconRenderer::drawGeneric(128));
  EXPECT_EQ(probe.width, 128);
  EXPECT_EQ(probe.height, 128);
  ASSERT_FALSE(probe.rgba.empty());
  EXPECT_EQ(probe.at(1, 1).a, 0);  // outside the rounded tile
  EXPECT_EQ(probe.at(64, 64).a, 255);
  // Compares the results themselves, not decoded pixels, so equal input has to give equal output.
  EXPECT_EQ(IconRenderer::drawGeneric(128), IconRenderer::drawSvg(IconRenderer::genericSvg(), 128));
}

TEST(IconRendererTest, WhatCannotBeDrawnGivesNothing) {
  const test::TempFolder folder("icon-renderer");
  const auto png = text(PngProbe::solid(4, 4, kRed));
  folder.write("icon.xpm",
               "/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #ff0000\", \"a\"};\n");
  folder.write("garbage.png", "not a picture");
  folder.write("truncated.png", png.substr(0, png.size() / 2));
  folder.write("broken.svg", "<svg");
  folder.write("picture.svg.txt", kBlueSvg);
  // A header that claims 5000 × 5000 pixels: refused before anything is decoded.
  std::string huge = png;
  // The width starts at byte 16, after the 8-byte signature and the chunk's length and type of 4
  // bytes each. It is big-endian: 0x1388 is 5000. The explicit length is needed because the text
  // starts with zero bytes and would otherwise be empty.
  huge.replace(16, 4, std::string("\0\0\x13\x88", 4));
  folder.write("huge.png", huge);
  // One byte over the limit, though a PNG.
  folder.write("large.png", png + std::string(IconRenderer::kMaxFileBytes, '\0'));
  // A path that exists and ends in .png, yet is a folder.
  std::filesystem::create_directories(folder / "folder.png");
  for (const char* name :
       {"icon.xpm", "garbage.png", "truncated.png", "broken.svg", "picture.svg.txt", "huge.png",
        "large.png", "folder.png", "missing.png"}) {
    EXPECT_EQ(IconRenderer::drawFile(folder / name, 128), std::nullopt) << name;
  }
  // The picture is drawn at side 1 further down, so the refusals here come from the side alone.
  folder.write("fine.png", png);
  for (int side : {0, -5, IconRenderer::kMaxSide + 1}) {
    EXPECT_EQ(IconRenderer::drawFile(folder / "fine.png", side), std::nullopt) << side;
  }
  EXPECT_NE(IconRenderer::drawFile(folder / "fine.png", 1), std::nullopt);
}

TEST(IconRendererTest, FifoIsNotOpenedAndGivesNothingAtOnce) {
  // Opening a FIFO for reading blocks until a writer comes; none ever does here, so a reader
  // that opened it would hang this test.
  const test::TempFolder folder("icon-renderer");
  // Without the FIFO, nullopt would merely mean a missing file and prove nothing, hence ASSERT.
  ASSERT_EQ(::mkfifo((folder / "icon.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder / "icon.svg").c_str(), 0600), 0);
  EXPECT_EQ(IconRenderer::drawFile(folder / "icon.png", 128), std::nullopt);
  EXPECT_EQ(IconRenderer::drawFile(folder / "icon.svg", 128), std::nullopt);
}

}  // namespace
}  // namespace tessaranth
