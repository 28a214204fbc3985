#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cmath>

#include "platform/frame_scaler.h"
#include "support/decoded_frames.h"

namespace tessaranth {
namespace {

struct YCbCr {
  int y, cb, cr;
};

// BT.709 in video range (Y 16-235, C 16-240) or full range.
YCbCr bt709(int r, int g, int b, bool full) {
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double cb = (b - y) / 1.8556, cr = (r - y) / 1.5748;
  if (full) {
    return {int(std::lround(y)), std::min(255, int(std::lround(128 + cb))),
            std::min(255, int(std::lround(128 + cr)))};
  }
  return {int(std::lround(16 + y * 219 / 255)), int(std::lround(128 + cb * 224 / 255)),
          int(std::lround(128 + cr * 224 / 255))};
}

TEST(FrameScalerToScreenTest, EveryDecodedFormatBecomesOpaqueBgraAtTheAskedSize) {
  struct Case {
    const char* what;
    int format;
    bool fullRange;
  };
  const Case formats[] = {
      {"yuv420p video range", AV_PIX_FMT_YUV420P, false},
      {"yuv420p full range", AV_PIX_FMT_YUV420P, true},
      {"yuvj420p", AV_PIX_FMT_YUVJ420P, true},
      {"nv12", AV_PIX_FMT_NV12, false},
      {"10-bit", AV_PIX_FMT_YUV420P10LE, false},
  };
  // Red tells BT.709 from BT.601 (which would give red 233 from these values) and the ranges
  // apart; grey and a dark teal check the other channels.
  const int colours[][3] = {{255, 0, 0}, {128, 128, 128}, {20, 90, 110}};
  for (const auto& c : formats) {
    for (const auto& rgb : colours) {
      const YCbCr ycc = bt709(rgb[0], rgb[1], rgb[2], c.fullRange);
      const DecodedFrame frame =
          test::uniformFrame(c.format, 64, 48, ycc.y, ycc.cb, ycc.cr, c.fullRange, 777);
      FrameScaler scaler;
      ScreenPicture picture;
      ASSERT_TRUE(scaler.toScreen(frame, 30, 20, picture)) << c.what;
      EXPECT_EQ(picture.width, 30);
      EXPECT_EQ(picture.height, 20);
      EXPECT_GE(picture.stride, 30 * 4);
      EXPECT_EQ(picture.ptsMicros, 777u);
      for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
          const std::uint8_t* p = picture.pixels.data() + y * picture.stride + x * 4;
          ASSERT_NEAR(p[2], rgb[0], 3) << c.what << " red at " << x << "," << y;
          ASSERT_NEAR(p[1], rgb[1], 3) << c.what << " green";
          ASSERT_NEAR(p[0], rgb[2], 3) << c.what << " blue";
          ASSERT_EQ(p[3], 255) << c.what;
        }
      }
    }
  }
}

TEST(FrameScalerToScreenTest, RefusesAnEmptyFrameOrSize) {
  FrameScaler scaler;
  ScreenPicture picture;
  EXPECT_FALSE(scaler.toScreen(DecodedFrame(), 10, 10, picture));
  const DecodedFrame frame = test::uniformFrame(AV_PIX_FMT_YUV420P, 16, 16, 128, 128, 128);
  EXPECT_FALSE(scaler.toScreen(frame, 0, 10, picture));
  EXPECT_FALSE(scaler.toScreen(frame, 10, -1, picture));
}

}  // namespace
}  // namespace tessaranth
