/*
 * Encodes flat-coloured pictures and decodes them again with TurboJPEG to compare size, chroma
 * subsampling and the colour in the middle. solid() paints the input and decode() reads the JPEG
 * back. The quality scale and the refused pictures are checked without decoding.
 */
#include "platform/jpeg_encoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace tessaranth {
namespace {

// The colour is 0xRRGGBB, but bgrx memory starts with blue: 0x20c040 is stored as 40 c0 20 ff.
std::shared_ptr<PixelBuffer> solid(int width, int height, std::uint32_t rgb) {
  auto picture = std::make_shared<PixelBuffer>(PixelFormat::bgrx, width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows lie stride bytes apart, which need not equal width * 4, so the row start must come
      // from the stride.
      std::uint8_t* p = picture->plane(0) + y * picture->stride(0) + x * 4;
      p[0] = rgb & 0xff;
      p[1] = (rgb >> 8) & 0xff;
      p[2] = (rgb >> 16) & 0xff;
      p[3] = 0xff;
    }
  return picture;
}

// TurboJPEG numbers its subsampling kinds from 0, so -1 means that no header was read.
struct Decoded {
  int width = 0, height = 0, subsampling = -1;
  std::vector<std::uint8_t> rgb;
};

// A failure in either step leaves rgb empty, so callers test that before they index it. The handle
// is destroyed on every path.
Decoded decode(const std::vector<std::uint8_t>& jpeg) {
  Decoded d;
  tjhandle handle = tjInitDecompress();
  int colourspace = 0;
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &d.width, &d.height, &d.subsampling,
                          &colourspace) == 0) {
    d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    // The 0 after the width is the pitch and means tightly packed rows, which matches the buffer
    // of width * height * 3 bytes.
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height,
                      TJPF_RGB, 0) != 0)
      d.rgb.clear();
  }
  tjDestroy(handle);
  return d;
}

TEST(JpegEncoderTest, QualityFromZeroToOneBecomesLibjpegsScale) {
  struct Case {
    double quality;
    int expected;
  };
  // The result stays within 1 to 100: 0.005 would be half a step and becomes 1, while 7.0 becomes
  // 100. NaN compares false with every number, so a plain clamp would let it through; it has to
  // give 1.
  for (const Case& c : std::vector<Case>{{0.7, 70},
                                         {1.0, 100},
                                         {0.005, 1},
                                         {0.0, 1},
                                         {-1.0, 1},
                                         {7.0, 100},
                                         {std::numeric_limits<double>::quiet_NaN(), 1}}) {
    SCOPED_TRACE(c.quality);
    EXPECT_EQ(JpegEncoder::libjpegQuality(c.quality), c.expected);
  }
}

TEST(JpegEncoderTest, PicturesOfEverySizeDecodeAs420InTheirColour) {
  JpegEncoder encoder;
  // Small, then larger (a new output buffer), then small again (the larger one kept).
  struct Case {
    int width, height;
    std::uint32_t rgb;
  };
  // 7 × 3 is no multiple of the 16 × 16 blocks that 4:2:0 works in, so the edge has to be padded
  // and the true size kept.
  for (const Case& c :
       std::vector<Case>{{16, 16, 0x20c040}, {560, 350, 0xff0000}, {7, 3, 0x0000ff}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto jpeg = encoder.jpeg(*solid(c.width, c.height, c.rgb), 0.7);
    ASSERT_TRUE(jpeg);
    const Decoded d = decode(*jpeg);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.subsampling, TJSAMP_420);
    ASSERT_FALSE(d.rgb.empty());
    // Index of the middle pixel's red byte. For 7 × 3 that is row 1, column 3: (1 * 7 + 3) * 3 =
    // 30.
    const std::size_t middle = (static_cast<std::size_t>(c.height / 2) * c.width + c.width / 2) * 3;
    // JPEG rounds in the colour conversion and again in quantisation, so the colours only come
    // back close.
    EXPECT_NEAR(d.rgb[middle], (c.rgb >> 16) & 0xff, 6);
    EXPECT_NEAR(d.rgb[middle + 1], (c.rgb >> 8) & 0xff, 6);
    EXPECT_NEAR(d.rgb[middle + 2], c.rgb & 0xff, 6);
  }
}

TEST(JpegEncoderTest, OnlyBgrxPicturesWithPixels) {
  JpegEncoder encoder;
  // Each picture has one thing wrong: the first only its format, the second only its width of
  // zero.
  EXPECT_FALSE(encoder.jpeg(PixelBuffer(PixelFormat::nv12, 16, 16), 0.7));
  EXPECT_FALSE(encoder.jpeg(PixelBuffer(PixelFormat::bgrx, 0, 16), 0.7));
}

}  // namespace
}  // namespace tessaranth
