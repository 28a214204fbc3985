/*
 * Answers two questions about X screens: whether some client owns a screen's compositing
 * selection, such as _NET_WM_CM_S0 for screen 0, and which screen number a display name selects.
 */
#include "platform/x_compositor.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "platform/xcb_reply.h"

namespace tessaranth {

bool compositingManagerRunning(xcb_connection_t* connection, int screen) {
  if (!connection || screen < 0 || xcb_connection_has_error(connection)) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr));
  // Only_if_exists: no atom means no client ever claimed the selection.
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
  // A failed reply and a selection without an owner both read as no compositor.
  return owner && owner->owner != XCB_WINDOW_NONE;
}

int screenOfDisplay(const std::string& displayName) {
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  if (!xcb_parse_display(displayName.c_str(), &host, &display, &screen)) return 0;
  // xcb_parse_display allocates the host string and leaves freeing it to the caller.
  std::free(host);
  return screen;
}

}  // namespace tessaranth
