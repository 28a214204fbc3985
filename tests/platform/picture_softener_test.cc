#include "platform/picture_softener.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tessaranth {
namespace {

std::shared_ptr<PixelBuffer> filled(int width, int height, std::uint8_t luma, std::uint8_t cb,
                                    std::uint8_t cr) {
  auto buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, width, height);
  for (int y = 0; y < height; ++y)
    std::memset(buffer->plane(0) + y * buffer->stride(0), luma, static_cast<std::size_t>(width));
  for (int y = 0; y < buffer->planeHeight(1); ++y)
    for (int x = 0; x < 2 * ((width + 1) / 2); x += 2) {
      buffer->plane(1)[y * buffer->stride(1) + x] = cb;
      buffer->plane(1)[y * buffer->stride(1) + x + 1] = cr;
    }
  return buffer;
}

// Every byte of the picture's planes (within the width) equal to the expected values.
void expectFlat(const PixelBuffer& picture, std::uint8_t luma, std::uint8_t cb, std::uint8_t cr) {
  int wrong = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      wrong += picture.plane(0)[y * picture.stride(0) + x] != luma;
  for (int y = 0; y < picture.planeHeight(1); ++y)
    for (int x = 0; x < 2 * ((picture.width() + 1) / 2); x += 2) {
      wrong += picture.plane(1)[y * picture.stride(1) + x] != cb;
      wrong += picture.plane(1)[y * picture.stride(1) + x + 1] != cr;
    }
  EXPECT_EQ(wrong, 0);
}

// A plain picture comes back exactly as it was, colour included (no tint from the scalers), at
// every size one softener is given in turn, odd ones too; the finest detail, rows that alternate
// between dark and light, comes back as their mean.
TEST(PictureSoftenerTest, KeepsPlainColoursExactlyAndAveragesTheFinestDetail) {
  PictureSoftener softener;
  struct Size {
    int width;
    int height;
  };
  for (const Size size : {Size{1600, 1000}, Size{33, 17}, Size{640, 480}, Size{1921, 1081}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const auto plain = filled(size.width, size.height, 180, 90, 200);
    const PixelBuffer* softened = softener.soften(*plain);
    ASSERT_TRUE(softened);
    ASSERT_EQ(softened->width(), size.width);
    ASSERT_EQ(softened->height(), size.height);
    expectFlat(*softened, 180, 90, 200);
  }
  const auto striped = filled(640, 480, 0, 128, 128);
  for (int y = 0; y < 480; y += 2)
    std::memset(striped->plane(0) + y * striped->stride(0), 200, 640);
  const PixelBuffer* softened = softener.soften(*striped);
  ASSERT_TRUE(softened);
  expectFlat(*softened, 100, 128, 128);
}

}  // namespace
}  // namespace tessaranth
