/*
 * Checks the conversion of BGRX pixels to NV12, which has a full-size luma plane and a half-size
 * plane of interleaved chroma pairs, and the scaler that crops and resizes on the way there.
 * Patches of a single colour go through both and are compared sample by sample with one shared
 * table, so position and scale cannot change the expected value. Further tests cover the chroma
 * average, the agreement of the two conversion paths, and the crops and targets that are refused.
 */
#include "platform/bgrx_to_nv12.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/frame_scaler.h"

namespace tessaranth {
namespace {

// What the capture's conversion gave before libyuv (libswscale, BGR0 to NV12 with the BT.709
// coefficients in video range) for a patch of one colour: the new conversion keeps every
// sample within one code value of it.
struct Sample {
  // Written as 0xRRGGBB, the reverse of the byte order in memory.
  std::uint32_t rgb;
  int y, cb, cr;
};
// Black and white mark the ends of the video range, 16 and 235. Mid grey 0x80 lands at 16 + 219 *
// 128 / 255, about 126, with both chroma samples at the neutral 128.
constexpr Sample kBefore[] = {
    {0x000000, 16, 128, 128},  {0xffffff, 235, 128, 128}, {0xff0000, 63, 102, 240},
    {0x00ff00, 173, 42, 26},   {0x0000ff, 32, 240, 118},  {0xffff00, 219, 16, 138},
    {0x00ffff, 188, 154, 16},  {0xff00ff, 78, 214, 230},  {0x808080, 126, 128, 128},
    {0x336699, 97, 156, 104},  {0xcc8844, 141, 91, 161},  {0x1a2b3c, 51, 137, 120},
    {0xfedcba, 209, 110, 144}, {0x102030, 42, 137, 120},  {0xf0e0d0, 210, 119, 136},
    {0x7f7f80, 125, 128, 128}, {0x010203, 18, 129, 128},  {0xfafbfc, 231, 129, 128},
};

std::vector<std::uint8_t> patch(std::uint32_t rgb, int width, int height) {
  // The cast comes first so that the whole product is computed as `size_t`, not as `int`.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    // Blue goes first: 0x336699 is stored as 99 66 33, then the filler byte.
    pixels[i] = rgb & 0xff;
    pixels[i + 1] = (rgb >> 8) & 0xff;
    pixels[i + 2] = (rgb >> 16) & 0xff;
    pixels[i + 3] = 0x5a;  // whatever the server leaves there is ignored
  }
  return pixels;
}

// A failed ASSERT leaves only this helper, so the calling loop still goes on to its next colour.
// Rows are stepped by stride and compared by width, which keeps padding bytes out of the check.
void expectEverySample(const PixelBuffer& picture, const Sample& expected, const char* how) {
  for (int row = 0; row < picture.height(); ++row) {
    for (int column = 0; column < picture.width(); ++column) {
      ASSERT_NEAR(picture.plane(0)[row * picture.stride(0) + column], expected.y, 1)
          << how << std::hex << " 0x" << expected.rgb << std::dec << " luma at " << column << ","
          << row;
    }
  }
  for (int row = 0; row < picture.planeHeight(1); ++row) {
    // Rounded up, because an odd last column has a chroma pair of its own: 37 columns give 19
    // pairs.
    for (int column = 0; column < (picture.width() + 1) / 2; ++column) {
      const std::uint8_t* uv = picture.plane(1) + row * picture.stride(1) + 2 * column;
      ASSERT_NEAR(uv[0], expected.cb, 1) << how << std::hex << " 0x" << expected.rgb;
      ASSERT_NEAR(uv[1], expected.cr, 1) << how << std::hex << " 0x" << expected.rgb;
    }
  }
}

TEST(BgrxToNv12Test, ColoursMatchTheEarlierConversionWithinOneCodeValue) {
  // An odd size, so that the last column and row stand for their pairs.
  for (const Sample& sample : kBefore) {
    auto pixels = patch(sample.rgb, 37, 9);
    PixelBuffer picture(PixelFormat::nv12, 37, 9);
    convertBgrxToNv12(pixels.data(), 37 * 4, 37, 9, picture.plane(0), picture.stride(0),
                      picture.plane(1), picture.stride(1));
    expectEverySample(picture, sample, "converted");
  }
}

TEST(BgrxToNv12Test, ChromaIsTheAverageOfTwoByTwoPixels) {
  // Red and blue columns: every chroma sample sees one of each, luma keeps them apart.
  std::vector<std::uint8_t> pixels(4 * 4 * 4);
  // With four pixels to a row, the parity of `i` is that of the column: even columns get red in
  // byte 2, odd ones blue in byte 0.
  for (int i = 0; i < 16; ++i) pixels[i * 4 + (i % 2 ? 0 : 2)] = 0xff;
  PixelBuffer picture(PixelFormat::nv12, 4, 4);
  convertBgrxToNv12(pixels.data(), 16, 4, 4, picture.plane(0), picture.stride(0), picture.plane(1),
                    picture.stride(1));
  EXPECT_NEAR(picture.plane(0)[0], 63, 1);
  EXPECT_NEAR(picture.plane(0)[1], 32, 1);
  // Half red, half blue: (102 + 240) / 2 and (240 + 118) / 2.
  EXPECT_NEAR(picture.plane(1)[0], 171, 1);
  EXPECT_NEAR(picture.plane(1)[1], 179, 1);
}

TEST(BgrxToNv12Test, TheVectorPathGivesThePortableBytes) {
  // Random pixels, widths around the vector code's 32 columns and odd heights.
  std::uint32_t seed = 12345;
  // The fixed seed makes a failure repeatable. The top byte is used because the low bits of such a
  // generator repeat after short periods; the unsigned overflow is well defined.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  // 32 is one full block, 33 leaves one column over, 95 leaves 31 after two blocks, and 1x1 never
  // fills one. The height of 1 leaves a chroma row without a second line.
  for (const auto& [width, height] : {std::pair{32, 2}, std::pair{33, 3}, std::pair{95, 7},
                                      std::pair{64, 1}, std::pair{1920, 5}, std::pair{1, 1}}) {
    // The 12 extra bytes per row expose a path that takes rows to be packed without gaps.
    const int stride = width * 4 + 12;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height);
    for (auto& byte : pixels) byte = next();
    PixelBuffer best(PixelFormat::nv12, width, height);
    PixelBuffer portable(PixelFormat::nv12, width, height);
    convertBgrxToNv12(pixels.data(), stride, width, height, best.plane(0), best.stride(0),
                      best.plane(1), best.stride(1), ConversionPath::best);
    convertBgrxToNv12(pixels.data(), stride, width, height, portable.plane(0), portable.stride(0),
                      portable.plane(1), portable.stride(1), ConversionPath::portable);
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        // Exact equality here, unlike the tolerance of one elsewhere: the choice of path must not
        // show in the picture.
        ASSERT_EQ(best.plane(0)[row * best.stride(0) + column],
                  portable.plane(0)[row * portable.stride(0) + column])
            << width << "x" << height << " luma at " << column << "," << row;
      }
    }
    for (int row = 0; row < best.planeHeight(1); ++row) {
      // Counts bytes, not pairs: a width of 33 has 17 pairs, so 34 bytes.
      for (int byte = 0; byte < (width + 1) / 2 * 2; ++byte) {
        ASSERT_EQ(best.plane(1)[row * best.stride(1) + byte],
                  portable.plane(1)[row * portable.stride(1) + byte])
            << width << "x" << height << " chroma byte " << byte << " of row " << row;
      }
    }
  }
}

TEST(FrameScalerTest, CroppedAndScaledPatchesKeepTheirColours) {
  struct Case {
    const char* name;
    XRect crop;
    int width, height;
  };
  const Case cases[] = {
      {"whole, same size", {0, 0, 64, 48}, 64, 48},
      {"region, same size", {8, 6, 31, 17}, 31, 17},
      {"whole, smaller", {0, 0, 64, 48}, 22, 15},
      {"region, larger", {10, 10, 20, 12}, 61, 37},
  };
  // One scaler serves all the cases, so whatever it keeps between calls has to follow each change
  // of crop and target size.
  FrameScaler scaler;
  for (const Case& c : cases) {
    for (const Sample& sample : kBefore) {
      auto pixels = patch(sample.rgb, 64, 48);
      PixelBuffer picture(PixelFormat::nv12, c.width, c.height);
      ASSERT_TRUE(scaler.convert(BgrxView{pixels.data(), 64 * 4, 64, 48}, c.crop, picture));
      expectEverySample(picture, sample, c.name);
    }
  }
}

TEST(FrameScalerTest, RefusesACropOutsideThePicture) {
  auto pixels = patch(0x808080, 16, 16);
  const BgrxView source{pixels.data(), 64, 16, 16};
  PixelBuffer picture(PixelFormat::nv12, 8, 8);
  FrameScaler scaler;
  // The crop would end at column 18 of a picture 16 wide. The next two fail on a negative origin
  // and on a width of zero.
  EXPECT_FALSE(scaler.convert(source, XRect{10, 0, 8, 8}, picture));
  EXPECT_FALSE(scaler.convert(source, XRect{-1, 0, 8, 8}, picture));
  EXPECT_FALSE(scaler.convert(source, XRect{0, 0, 0, 8}, picture));
  // Here the crop is valid and the target's format is the reason for the refusal.
  PixelBuffer bgrx(PixelFormat::bgrx, 8, 8);
  EXPECT_FALSE(scaler.convert(source, XRect{0, 0, 8, 8}, bgrx));
  // 8 + 8 = 16 touches the edge exactly, which is allowed, and the same scaler still works after
  // the refusals.
  EXPECT_TRUE(scaler.convert(source, XRect{8, 8, 8, 8}, picture));
}

}  // namespace
}  // namespace tessaranth
