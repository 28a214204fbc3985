/*
 * Asks the window manager, through client messages sent to the root window, to begin or end a
 * pointer move of a window. Both requests look up the atom and the window's root first, and each
 * lookup waits for the server's reply. Beginning a move also checks that the manager offers it and
 * that the button is still held, and lets go of the pointer before the message leaves. No state is
 * kept between calls.
 */
#include "platform/window_move_request.h"

#include <xcb/xcb.h>

#include <cstring>

#include "platform/xcb_reply.h"

namespace tessaranth {

namespace {

// The event goes to the root with the substructure masks, which is where a window manager listens,
// while its window field names the window to move. No reply comes back, so true doesn't mean that
// the manager acted.
bool send(xcb_connection_t* connection, std::uint32_t window, std::uint32_t atom,
          std::uint32_t root, const std::uint32_t (&data)[5]) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom;
  for (int i = 0; i < 5; ++i) event.data.data32[i] = data[i];
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
  return true;
}

// Looks the name up without creating it, so a name that no client has interned gives
// XCB_ATOM_NONE, as does a failed request.
xcb_atom_t atomOf(xcb_connection_t* connection, const char* name) {
  XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

WindowMoveRequest::Start WindowMoveRequest::start(xcb_connection_t* connection,
                                                  std::uint32_t window, int x, int y, int button) {
  if (!connection || !window || button < 1 || button > 5) return Start::unavailable;
  const xcb_atom_t moveResize = atomOf(connection, "_NET_WM_MOVERESIZE");
  const xcb_atom_t supported = atomOf(connection, "_NET_SUPPORTED");
  XcbReply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
  if (moveResize == XCB_ATOM_NONE || supported == XCB_ATOM_NONE || !tree) {
    return Start::unavailable;
  }
  // Only a manager that says it offers the move gets the request; otherwise the window moves
  // by itself.
  XcbReply<xcb_get_property_reply_t> list(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, tree->root, supported, XCB_ATOM_ATOM, 0, 4096),
      nullptr));
  // A root without the property answers with format 0, so it ends here too.
  if (!list || list->format != 32) return Start::unavailable;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
  // The length is in bytes and an atom takes four.
  const int count = xcb_get_property_value_length(list.get()) / 4;
  bool offered = false;
  for (int i = 0; i < count; ++i) offered = offered || atoms[i] == moveResize;
  if (!offered) return Start::unavailable;
  // The events that said the button was down may be older than its release: the server knows.
  XcbReply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(connection, xcb_query_pointer(connection, tree->root), nullptr));
  if (!pointer) return Start::unavailable;
  // The button masks are consecutive bits, so button 3 is the first mask shifted by 2. The range
  // check at the top keeps the shift within the five buttons.
  if (!(pointer->mask & (XCB_BUTTON_MASK_1 << (button - 1)))) return Start::buttonUp;
  // The server handles one connection's requests in order, so the grab is gone before the message
  // is passed on.
  xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
  send(connection, window, moveResize, tree->root,
       {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), kMove,
        static_cast<std::uint32_t>(button), 1});
  return Start::asked;
}

bool WindowMoveRequest::cancel(xcb_connection_t* connection, std::uint32_t window) {
  if (!connection || !window) return false;
  const xcb_atom_t moveResize = atomOf(connection, "_NET_WM_MOVERESIZE");
  XcbReply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
  if (moveResize == XCB_ATOM_NONE || !tree) return false;
  // From an application.
  return send(connection, window, moveResize, tree->root, {0, 0, kCancel, 0, 1});
}

}  // namespace tessaranth
