// FrameScaler's BGRX-to-BGRX scale (window pictures).
#include <gtest/gtest.h>

#include <vector>

#include "platform/frame_scaler.h"

namespace tessaranth {
namespace {

// Colours are written 0xRRGGBB and stored lowest byte first, so kRed becomes the bytes 0, 0, 255,
// 0.
constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kBlue = 0x0000ff;

// BGRX pixels with the fourth byte 0, as the X server leaves it.
struct Source {
  // A picture split down the middle into two colours. The view points into `bytes`, so it is valid
  // only while the Source lives.
  int width, height;
  std::vector<std::uint8_t> bytes;
  Source(int w, int h, std::uint32_t left, std::uint32_t right)
      : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // With w = 8, columns 0 to 3 take the left colour and columns 4 to 7 the right one.
        const std::uint32_t rgb = x < w / 2 ? left : right;
        std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = rgb & 0xff;
        p[1] = (rgb >> 8) & 0xff;
        p[2] = (rgb >> 16) & 0xff;
        p[3] = 0;
      }
  }
  BgrxView view() { return BgrxView{bytes.data(), width * 4, width, height}; }
};

// Packs the pixel as 0xAARRGGBB, so opaque red reads 0xffff0000. Rows are found by the buffer's
// stride, which need not be width * 4.
std::uint32_t argbAt(const PixelBuffer& picture, int x, int y) {
  const std::uint8_t* p = picture.plane(0) + y * picture.stride(0) + x * 4;
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

void expectNear(std::uint32_t actual, std::uint32_t expected) {
  // Each byte is compared by itself. As whole numbers, 0x00ff and 0x0100 would look close although
  // both of their channels are far apart.
  for (int shift = 0; shift < 32; shift += 8)
    EXPECT_NEAR(static_cast<int>((actual >> shift) & 0xff),
                static_cast<int>((expected >> shift) & 0xff), 2)
        << std::hex << actual << " for " << expected;
}

TEST(FrameScalerBgrxTest, ScalesEachSideToTheOutputAndMakesItOpaque) {
  struct Case {
    const char* name;
    int sourceWidth, sourceHeight, width, height;
  };
  // One scaler for all: its planes follow each new size.
  FrameScaler scaler;
  // The uneven row maps 18 source pixels onto 7 in both directions (1440 to 560, 900 to 350), so
  // output pixels do not line up with whole source pixels.
  for (const Case& c : std::vector<Case>{{"the same size", 8, 4, 8, 4},
                                         {"down by two", 16, 8, 8, 4},
                                         {"down unevenly", 1440, 900, 560, 350},
                                         {"up", 4, 2, 12, 6}}) {
    SCOPED_TRACE(c.name);
    Source source(c.sourceWidth, c.sourceHeight, kRed, kBlue);
    PixelBuffer output(PixelFormat::bgrx, c.width, c.height);
    ASSERT_TRUE(scaler.scale(source.view(), output));
    // The left edge stays red, the right edge blue (a box's weights may lose one code value);
    // every pixel is opaque.
    expectNear(argbAt(output, 0, 0), 0xff000000u | kRed);
    expectNear(argbAt(output, c.width - 1, c.height - 1), 0xff000000u | kBlue);
    // The source's fourth byte is 0 throughout, so an alpha of 255 can only have been set by the
    // scaler.
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) ASSERT_EQ(argbAt(output, x, y) >> 24, 0xffu);
  }
}

TEST(FrameScalerBgrxTest, RefusesAnOutputThatIsNotBgrxAndEmptySizes) {
  FrameScaler scaler;
  Source source(8, 4, kRed, kBlue);
  // The size matches the source, which leaves the format as the only ground for refusal. The last
  // check does the reverse, with a good output and a source of width 0.
  PixelBuffer nv12(PixelFormat::nv12, 8, 4);
  EXPECT_FALSE(scaler.scale(source.view(), nv12));
  PixelBuffer output(PixelFormat::bgrx, 8, 4);
  EXPECT_FALSE(scaler.scale(BgrxView{source.bytes.data(), 0, 0, 4}, output));
}

}  // namespace
}  // namespace tessaranth
