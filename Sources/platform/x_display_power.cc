/*
 * Suspends the display's DPMS power saving on request and restores it later, with one flag
 * recording whether there is anything to restore.
 */
#include "platform/x_display_power.h"

#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace tessaranth {

XDisplayPower::XDisplayPower(std::unique_ptr<XConnection> connection) : x_(std::move(connection)) {}

XDisplayPower::~XDisplayPower() { keepOn(false); }

bool XDisplayPower::serverHasDpms(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* dpms = xcb_get_extension_data(c, &xcb_dpms_id);
  return dpms && dpms->present;
}

void XDisplayPower::keepOn(bool on) {
  // This connection reads no events; what X sends every client must not pile up on it.
  x_->discardEvents();
  auto* c = x_->raw();
  if (!serverHasDpms(c)) return;
  if (on && !disabledByUs_) {
    std::unique_ptr<xcb_dpms_info_reply_t, decltype(&std::free)> info(
        xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr), &std::free);
    // Leaves the flag false, so a later keepOn(false) does not enable what the user had disabled.
    if (!info || !info->state) return;
    // Must precede the disable, as forcing a level needs DPMS enabled.
    xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_ON);
    xcb_dpms_disable(c);
    disabledByUs_ = true;
  } else if (!on && disabledByUs_) {
    xcb_dpms_enable(c);
    disabledByUs_ = false;
  }
  xcb_flush(c);
}

}  // namespace tessaranth
