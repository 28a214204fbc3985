#include "platform/x_cursor_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <variant>

#include "platform/x_screen_grabber.h"
#include "support/screen_painter.h"
#include "support/test_display.h"

namespace tessaranth {
namespace {

// A busy screen makes the server report every drawing to whoever watches the root window; the
// cursor reader, polled all the time while a stream runs, must not be one of them, or the
// reports pile up in libxcb unread.
TEST(XCursorReaderTest, AsksForNoEventsWhileTheScreenIsBusy) {
  test::XInputLock lock;
  test::ScreenPainter painter(test::testDisplay());
  auto watching = XScreenGrabber::open(test::testConnection());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XScreenGrabber>>(watching));
  auto reader = XCursorReader::open(test::testConnection());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XCursorReader>>(reader));
  auto& cursor = *std::get<std::unique_ptr<XCursorReader>>(reader);

  painter.warpPointer(120, 80);
  for (int i = 0; i < 200; ++i) painter.fill(0, (i % 50) * 8, 400, 8, 0x102030u * (i % 7));
  painter.setCursor(152);
  painter.sync();
  // A round trip after the drawing: whatever the server sent this connection has arrived.
  EXPECT_EQ(cursor.pointer(), (std::pair<int, int>{120, 80}));
  EXPECT_TRUE(cursor.cursorImage());
  EXPECT_EQ(cursor.connection().discardEvents(), 0u);

  // The same drawing did reach the connection that watches for it.
  const auto events = std::get<std::unique_ptr<XScreenGrabber>>(watching)->poll();
  EXPECT_GE(events.damage.size(), 200u);
  EXPECT_TRUE(events.cursorChanged);
}

}  // namespace
}  // namespace tessaranth
