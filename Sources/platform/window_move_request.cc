#include "platform/window_move_request.h"

#include <xcb/xcb.h>

#include <cstring>

#include "platform/xcb_reply.h"

namespace tessaranth {

bool WindowMoveRequest::cancel(xcb_connection_t* connection, std::uint32_t window) {
  if (!connection || !window) return false;
  static constexpr char kName[] = "_NET_WM_MOVERESIZE";
  const auto atomCookie =
      xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(kName)), kName);
  const auto treeCookie = xcb_query_tree(connection, window);
  XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(connection, atomCookie, nullptr));
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, treeCookie, nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE || !tree) return false;

  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom->atom;
  event.data.data32[2] = kCancel;
  event.data.data32[4] = 1;  // from an application
  xcb_send_event(connection, 0, tree->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
  return true;
}

}  // namespace tessaranth
