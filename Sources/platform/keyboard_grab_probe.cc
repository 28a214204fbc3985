/*
 * Finds out whether another client holds the keyboard by trying to grab it on the root window and
 * giving it straight back.
 */
#include "platform/keyboard_grab_probe.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tessaranth {

bool keyboardGrabbedByOther(XConnection& connection) {
  auto* c = connection.raw();
  std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> reply(
      xcb_grab_keyboard_reply(c,
                              xcb_grab_keyboard(c, 0, connection.root(), XCB_CURRENT_TIME,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                              nullptr),
      &std::free);
  if (!reply) return false;
  if (reply->status == XCB_GRAB_STATUS_SUCCESS) {
    // Ours for a moment only: nobody's typing is lost to it.
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    // Sends the release at once; left in the buffer, it would keep the keyboard grabbed by this
    // probe.
    xcb_flush(c);
    return false;
  }
  return reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED ||
         reply->status == XCB_GRAB_STATUS_FROZEN;
}

}  // namespace tessaranth
