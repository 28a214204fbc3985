#pragma once

#include <cstdint>

typedef struct xcb_connection_t xcb_connection_t;

namespace tessaranth {

// The window manager's own move of a window, as its client can end it (_NET_WM_MOVERESIZE). A
// client that asked the manager to move its window with the pointer and still receives the
// button's release knows the manager never took the pointer (the release came before the
// request did): the manager would otherwise keep the window on the pointer until the next click.
// Any thread that owns the connection.
struct WindowMoveRequest {
  static constexpr std::uint32_t kMove = 8;     // _NET_WM_MOVERESIZE_MOVE
  static constexpr std::uint32_t kCancel = 11;  // _NET_WM_MOVERESIZE_CANCEL

  enum class Start {
    asked,        // the manager has the request
    buttonUp,     // the button is no longer down: a move now would follow a pointer nobody holds
    unavailable,  // no manager that offers the move runs, or there is no connection
  };

  // Asks the manager to move `window` with the pointer from the press of `button` at (x, y) in
  // root pixels: the window keeps its place under the pointer as it was at the press, however
  // far the pointer has gone since. Only while the server still has the button down, since a
  // manager that takes the move after the release keeps it until the next click. Lets go of the
  // pointer first, so the manager can take it.
  static Start start(xcb_connection_t* connection, std::uint32_t window, int x, int y, int button);

  // Asks the manager to end a move of `window` that it may have begun; false without a
  // connection or when the request could not be made.
  static bool cancel(xcb_connection_t* connection, std::uint32_t window);
};

}  // namespace tessaranth
