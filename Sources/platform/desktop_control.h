#pragma once

#include <cstdint>
#include <optional>

#include "platform/event_sink.h"

namespace tessaranth {

// The desktop requests the named input actions make besides posting keys: EWMH requests to the
// window manager, display power and the session lock, plus the key that carries a key symbol.
// Each answers whether its request went out (a window manager may still ignore it). The real
// one speaks X11 and logind; tests record. Called on the input queue only.
class DesktopControl {
 public:
  virtual ~DesktopControl() = default;

  // The key whose unshifted symbol is `keysym` in the current key map; nothing when no key
  // carries it.
  virtual std::optional<XKeycode> keycodeFor(std::uint32_t keysym) = 0;
  // Flips _NET_SHOWING_DESKTOP.
  virtual bool toggleShowingDesktop() = 0;
  // Asks for the desktop `delta` places from the current one; nothing past the first or last.
  virtual bool moveDesktop(int delta) = 0;
  // Iconifies the active window, or every client of the active window's process (by the desktop
  // layer's pid rule: X-Resource's client id, else _NET_WM_PID).
  virtual bool iconifyActiveWindow() = 0;
  virtual bool iconifyActiveApp() = 0;
  // Toggles _NET_WM_STATE_FULLSCREEN on the active window.
  virtual bool toggleActiveFullScreen() = 0;
  // Whether this system can switch the display off at all (an X server without DPMS cannot):
  // the action is refused before anything is sent.
  virtual bool canSwitchDisplayOff() = 0;
  // Switches the display off now (DPMS off).
  virtual bool displayOff() = 0;
  // Locks the user's session (logind's Lock).
  virtual bool lockSession() = 0;
};

// The neighbouring EWMH desktop without wrapping: nothing when `current + delta` leaves
// 0..count-1.
std::optional<std::uint32_t> neighbourDesktop(std::uint32_t current, std::uint32_t count,
                                              int delta);

}  // namespace tessaranth
