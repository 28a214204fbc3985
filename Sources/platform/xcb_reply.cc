/*
 * Bounds the wait for an xcb reply by polling about every millisecond.
 */
#include "platform/xcb_reply.h"

#include <xcb/xcbext.h>

#include <thread>

namespace tessaranth {

void* pollReplyUntil(xcb_connection_t* c, unsigned sequence,
                     std::chrono::steady_clock::time_point until) {
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Nonzero for a failed request too, with `reply` left null.
    if (xcb_poll_for_reply(c, sequence, &reply, &error) != 0) {
      std::free(error);
      return reply;
    }
    if (xcb_connection_has_error(c)) return nullptr;
    // Tested after the poll, so an `until` already past still gets one look.
    if (std::chrono::steady_clock::now() >= until) {
      xcb_discard_reply(c, sequence);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tessaranth
