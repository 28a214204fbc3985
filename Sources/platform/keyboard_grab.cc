/*
 * Asks the X server for the keyboard and translates its answer. Taking the grab blocks until the
 * reply arrives, while releasing it is a request without a reply.
 */
#include "platform/keyboard_grab.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tessaranth {

KeyboardGrab::Result XKeyboardGrab::grab(std::uint32_t window) {
  if (!connection_ || window == 0) return Result::unavailable;
  std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> reply(
      xcb_grab_keyboard_reply(connection_,
                              xcb_grab_keyboard(connection_, 1, window, XCB_CURRENT_TIME,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                              nullptr),
      &std::free);
  if (!reply) return Result::unavailable;
  switch (reply->status) {
    case XCB_GRAB_STATUS_SUCCESS:
      return Result::success;
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
      return Result::alreadyGrabbed;
    case XCB_GRAB_STATUS_FROZEN:
      return Result::frozen;
    case XCB_GRAB_STATUS_NOT_VIEWABLE:
      return Result::notViewable;
    // Takes the invalid-time status and any other value not named above.
    default:
      return Result::invalidTime;
  }
}

void XKeyboardGrab::ungrab() {
  if (!connection_) return;
  xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
  // Nothing waits for an answer here, so without the flush the request could stay in the client's
  // buffer and the keyboard stay grabbed.
  xcb_flush(connection_);
}

}  // namespace tessaranth
