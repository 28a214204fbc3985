/*
 * Checks on a real display that CursorCapture follows the pointer and encodes a cursor image as
 * PNG only when the shape has changed, with the key telling shapes apart.
 */
#include "stream/cursor_capture.h"

#include <gtest/gtest.h>

#include "support/screen_painter.h"
#include "support/test_display.h"

namespace tessaranth {
namespace {

// Reads four bytes, highest first, as PNG stores its numbers. The caller makes sure that at + 3 is
// within the data.
std::uint32_t bigEndian(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

TEST(CursorCaptureTest, PositionAndOneShapePerChange) {
  test::XInputLock lock;
  const std::string display = test::testDisplay();
  test::ScreenPainter painter(display);
  auto opened = CursorCapture::open(display);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CursorCapture>>(opened));
  auto& cursor = *std::get<std::unique_ptr<CursorCapture>>(opened);

  painter.warpPointer(300, 200);
  EXPECT_EQ(cursor.location(), (std::pair<double, double>{300, 200}));

  painter.setCursor(68);  // arrow
  auto arrow = cursor.shape();
  ASSERT_TRUE(arrow);
  const int encoded = cursor.encodedCount();
  // The PNG has the shape's pixel size.
  ASSERT_GT(arrow->png.size(), 24u);
  EXPECT_EQ(Bytes(arrow->png.begin() + 1, arrow->png.begin() + 4), bytesOf("PNG"));
  // In a PNG the width starts at byte 16, after the 8-byte signature and the length and type of
  // the first chunk; the height follows at byte 20. The size check above covers both reads.
  EXPECT_EQ(bigEndian(arrow->png, 16), arrow->width);
  EXPECT_EQ(bigEndian(arrow->png, 20), arrow->height);
  EXPECT_GT(arrow->width, 0);
  EXPECT_LE(arrow->hotX, arrow->width);

  // Unchanged: the same key, nothing encoded again.
  auto again = cursor.shape();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, arrow->key);
  EXPECT_EQ(cursor.encodedCount(), encoded);

  painter.setCursor(152);  // I-beam
  auto beam = cursor.shape();
  ASSERT_TRUE(beam);
  EXPECT_NE(beam->key, arrow->key);
  EXPECT_EQ(cursor.encodedCount(), encoded + 1);
}

}  // namespace
}  // namespace tessaranth
