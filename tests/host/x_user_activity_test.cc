#include "platform/x_user_activity.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/x_display_power.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

// The test server has no DPMS: waking the display there resets the screen saver and sends no
// request the server refuses (an unchecked error would arrive as an event).
TEST(XUserActivityTest, WakesWithoutAProtocolError) {
  auto opened = XConnection::open(testDisplay());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XConnection>>(opened));
  auto connection = std::move(std::get<std::unique_ptr<XConnection>>(opened));
  xcb_connection_t* raw = connection->raw();
  // The screen saver is on first, as it would be on an idle desktop.
  xcb_force_screen_saver(raw, XCB_SCREEN_SAVER_ACTIVE);
  XUserActivity activity(std::move(connection));
  activity.declare();
  activity.declare();
  // A round trip: every error of the requests before it has arrived by now.
  std::free(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr));
  while (xcb_generic_event_t* event = xcb_poll_for_event(raw)) {
    const auto type = event->response_type;
    std::free(event);
    EXPECT_NE(type, 0) << "X error after declaring activity";
  }
  EXPECT_EQ(xcb_connection_has_error(raw), 0);
}

// Keeping the display on while streaming must not cost the connection on a server without DPMS.
TEST(XDisplayPowerTest, KeepsTheConnectionOnAServerWithoutDpms) {
  auto opened = XConnection::open(testDisplay());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XConnection>>(opened));
  auto connection = std::move(std::get<std::unique_ptr<XConnection>>(opened));
  xcb_connection_t* raw = connection->raw();
  XDisplayPower power(std::move(connection));
  power.keepOn(true);
  power.keepOn(false);
  std::free(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr));
  EXPECT_EQ(xcb_connection_has_error(raw), 0);
}

}  // namespace
}  // namespace tessaranth::test
