#include "platform/x_user_activity.h"

#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/x_display_power.h"

namespace tessaranth {

XUserActivity::XUserActivity(std::unique_ptr<XConnection> connection) : x_(std::move(connection)) {}

std::shared_ptr<XUserActivity> XUserActivity::openSession() {
  auto opened = XConnection::openSession();
  if (auto* connection = std::get_if<std::unique_ptr<XConnection>>(&opened)) {
    return std::make_shared<XUserActivity>(std::move(*connection));
  }
  return nullptr;
}

void XUserActivity::declare() {
  // This connection reads no events; what X sends every client must not pile up on it.
  x_->discardEvents();
  auto* c = x_->raw();
  xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
  // Forcing a level is an error while DPMS is off: ask first.
  if (!XDisplayPower::serverHasDpms(c)) {
    xcb_flush(c);
    return;
  }
  std::unique_ptr<xcb_dpms_info_reply_t, decltype(&std::free)> info(
      xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr), &std::free);
  if (info && info->state) xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_ON);
  xcb_flush(c);
}

}  // namespace tessaranth
