// CropScaler: the banded picture against the one-band picture, and both against converting the
// whole crop and scaling each plane with libyuv's ScalePlane (the crop before bands).
#include "platform/crop_scaler.h"

#include <gtest/gtest.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bgrx_to_nv12.h"

namespace tessaranth {
namespace {

// A screen of gradients, hard edges and noise, so that every filter weight shows.
std::vector<std::uint8_t> screen(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      noise = noise * 1664525u + 1013904223u;
      const bool edge = (x / 5 + y / 3) % 2 == 0;
      p[0] = static_cast<std::uint8_t>(x * 7 + y);
      p[1] = edge ? 250 : static_cast<std::uint8_t>(noise >> 24);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 3);
      p[3] = 0x5a;
    }
  }
  return pixels;
}

// The crop as it was made on one thread: the whole crop converted, then each plane scaled by
// ScalePlane (box filter), the chroma split into two planes for it.
std::unique_ptr<PixelBuffer> wholeCrop(const BgrxView& source, const XRect& crop, int width,
                                       int height) {
  auto result = std::make_unique<PixelBuffer>(PixelFormat::nv12, width, height);
  PixelBuffer& out = *result;
  PixelBuffer converted(PixelFormat::nv12, crop.width, crop.height);
  const std::uint8_t* pixels = source.data + crop.y * source.stride + crop.x * 4;
  convertBgrxToNv12(pixels, source.stride, crop.width, crop.height, converted.plane(0),
                    converted.stride(0), converted.plane(1), converted.stride(1));
  libyuv::ScalePlane(converted.plane(0), converted.stride(0), crop.width, crop.height, out.plane(0),
                     out.stride(0), width, height, libyuv::kFilterBox);
  const int cw = (crop.width + 1) / 2, ch = converted.planeHeight(1);
  const int w = (width + 1) / 2, h = out.planeHeight(1);
  std::vector<std::uint8_t> u(cw * ch), v(cw * ch), su(w * h), sv(w * h);
  libyuv::SplitUVPlane(converted.plane(1), converted.stride(1), u.data(), cw, v.data(), cw, cw, ch);
  libyuv::ScalePlane(u.data(), cw, cw, ch, su.data(), w, w, h, libyuv::kFilterBox);
  libyuv::ScalePlane(v.data(), cw, cw, ch, sv.data(), w, w, h, libyuv::kFilterBox);
  libyuv::MergeUVPlane(su.data(), w, sv.data(), w, out.plane(1), out.stride(1), w, h);
  return result;
}

// The first sample where two pictures differ ("" when none does); row padding is ignored.
std::string firstDifference(const PixelBuffer& a, const PixelBuffer& b) {
  for (int plane = 0; plane < 2; ++plane) {
    const int bytes = plane == 0 ? a.width() : 2 * ((a.width() + 1) / 2);
    for (int row = 0; row < a.planeHeight(plane); ++row) {
      for (int i = 0; i < bytes; ++i) {
        const int x = a.plane(plane)[row * a.stride(plane) + i];
        const int y = b.plane(plane)[row * b.stride(plane) + i];
        if (x != y) {
          return "plane " + std::to_string(plane) + " row " + std::to_string(row) + " byte " +
                 std::to_string(i) + ": " + std::to_string(x) + " vs " + std::to_string(y);
        }
      }
    }
  }
  return "";
}

struct Case {
  const char* name;
  int sourceWidth, sourceHeight;
  XRect crop;
  int width, height;
};

// Odd sizes and offsets, each of ScalePlane's ways: rows blended then columns filtered (down),
// columns filtered then rows blended (up), one direction of each, exact ratios and the box filter
// (through a copy), same size, and one side kept.
const Case kCases[] = {
    {"the self-test's shape, smaller", 411, 266, {0, 0, 411, 266}, 297, 192},
    {"odd crop, odd offset, down", 301, 203, {17, 11, 255, 173}, 181, 121},
    {"odd crop zoomed up", 301, 203, {33, 27, 97, 61}, 191, 127},
    {"wider, lower", 160, 120, {3, 5, 77, 91}, 133, 45},
    {"narrower, taller", 160, 120, {1, 1, 131, 39}, 57, 101},
    {"just over half", 250, 200, {3, 1, 199, 151}, 100, 76},
    {"one more pixel", 200, 150, {9, 7, 101, 75}, 102, 76},
    {"one fewer pixel", 200, 150, {9, 7, 101, 75}, 100, 74},
    {"same width, other height", 120, 100, {5, 3, 64, 41}, 64, 77},
    {"same width, two rows fewer", 120, 100, {7, 2, 63, 45}, 63, 43},
    {"same height, other width", 120, 100, {5, 3, 64, 41}, 93, 41},
    {"exact half", 200, 150, {0, 0, 200, 150}, 100, 75},
    {"three quarters", 200, 160, {4, 0, 160, 120}, 120, 90},
    {"three eighths", 330, 250, {5, 3, 320, 240}, 120, 90},
    {"a quarter", 330, 250, {5, 3, 320, 240}, 80, 60},
    {"half of a 4K-like screen", 400, 300, {0, 0, 384, 216}, 192, 108},
    {"below half, box filter", 300, 200, {1, 3, 271, 181}, 83, 57},
    {"a third, box filter", 300, 200, {0, 0, 300, 200}, 100, 66},
    {"far below, box filter", 300, 200, {2, 1, 297, 199}, 31, 17},
    {"twice, exactly", 120, 100, {7, 9, 40, 30}, 80, 60},
    {"same size, odd", 120, 100, {3, 5, 63, 37}, 63, 37},
    {"one row", 50, 20, {1, 4, 33, 1}, 47, 3},
    {"to one row and column", 50, 20, {2, 2, 21, 13}, 1, 1},
    {"a thin column up", 50, 40, {2, 2, 3, 17}, 9, 35},
};

TEST(CropScalerTest, EveryBandCountGivesTheWholeCropsBytes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> pixels = screen(c.sourceWidth, c.sourceHeight);
    const BgrxView source{pixels.data(), c.sourceWidth * 4, c.sourceWidth, c.sourceHeight};
    const auto whole = wholeCrop(source, c.crop, c.width, c.height);

    CropScaler single(0, 1);
    PixelBuffer once(PixelFormat::nv12, c.width, c.height);
    ASSERT_TRUE(single.convert(source, c.crop, once));
    EXPECT_EQ(firstDifference(once, *whole), "") << "one band against the whole crop";
    EXPECT_FALSE(single.hasThreads());

    // Up to more bands than rows; each scaler crops another picture first, so that rows kept
    // from it cannot stand in for the second's.
    for (int bands : {2, 3, 4, 5, 6, 7, 8, 9, 64}) {
      CropScaler banded(3, bands);
      PixelBuffer out(PixelFormat::nv12, c.width, c.height);
      std::vector<std::uint8_t> other = screen(c.sourceWidth, c.sourceHeight);
      for (auto& byte : other) byte = static_cast<std::uint8_t>(255 - byte);
      ASSERT_TRUE(banded.convert({other.data(), c.sourceWidth * 4, c.sourceWidth, c.sourceHeight},
                                 c.crop, out));
      ASSERT_TRUE(banded.convert(source, c.crop, out));
      ASSERT_EQ(firstDifference(out, once), "") << bands << " bands";
    }
  }
}

TEST(CropScalerTest, ThreadsAreMadeWithTheFirstPictureAndEndWhenIdle) {
  std::vector<std::uint8_t> pixels = screen(64, 48);
  const BgrxView source{pixels.data(), 64 * 4, 64, 48};
  CropScaler scaler(2, 4);
  EXPECT_FALSE(scaler.hasThreads());
  PixelBuffer out(PixelFormat::nv12, 40, 30);
  ASSERT_TRUE(scaler.convert(source, {0, 0, 64, 48}, out));
  EXPECT_TRUE(scaler.hasThreads());
  scaler.idle();
  EXPECT_FALSE(scaler.hasThreads());
  PixelBuffer again(PixelFormat::nv12, 40, 30);
  ASSERT_TRUE(scaler.convert(source, {0, 0, 64, 48}, again));
  EXPECT_EQ(firstDifference(again, out), "");
}

TEST(CropScalerTest, RefusesACropOutsideThePictureOrAnOutputThatIsNotNv12) {
  std::vector<std::uint8_t> pixels = screen(32, 16);
  const BgrxView source{pixels.data(), 32 * 4, 32, 16};
  CropScaler scaler(1, 2);
  PixelBuffer out(PixelFormat::nv12, 16, 8);
  EXPECT_FALSE(scaler.convert(source, {20, 0, 13, 8}, out));
  EXPECT_FALSE(scaler.convert(source, {-1, 0, 8, 8}, out));
  EXPECT_FALSE(scaler.convert(source, {0, 0, 0, 8}, out));
  PixelBuffer bgrx(PixelFormat::bgrx, 16, 8);
  EXPECT_FALSE(scaler.convert(source, {0, 0, 16, 8}, bgrx));
}

}  // namespace
}  // namespace tessaranth
