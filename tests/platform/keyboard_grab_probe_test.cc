/*
 * Checks that one X client can tell whether another holds the keyboard, and that asking leaves the
 * keyboard free. Separate connections to the test display play the asking and the grabbing client.
 */
#include "platform/keyboard_grab_probe.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "support/test_display.h"

namespace tessaranth::test {
namespace {

// If the display cannot be opened, std::get throws, and the test fails there.
std::unique_ptr<XConnection> open() {
  auto result = XConnection::open(testDisplay());
  return std::move(std::get<std::unique_ptr<XConnection>>(result));
}

TEST(KeyboardGrabProbeTest, SeesAnotherClientsGrabAndLeavesNoneOfItsOwn) {
  XInputLock lock;
  auto probe = open();
  EXPECT_FALSE(keyboardGrabbedByOther(*probe));
  // The probe let go: another client can grab at once.
  auto locker = open();
  auto* c = locker->raw();
  std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> grab(
      xcb_grab_keyboard_reply(c,
                              xcb_grab_keyboard(c, 0, locker->root(), XCB_CURRENT_TIME,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                              nullptr),
      &std::free);
  ASSERT_TRUE(grab);
  ASSERT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS);
  EXPECT_TRUE(keyboardGrabbedByOther(*probe));
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  // An ungrab has no reply. Waiting for a reply to a later request on the same connection makes
  // sure the server has handled the ungrab before the probe asks over its own connection.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_FALSE(keyboardGrabbedByOther(*probe));
}

}  // namespace
}  // namespace tessaranth::test
