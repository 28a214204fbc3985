#pragma once

#include <cstdint>

struct xcb_connection_t;

namespace tessaranth {

// An active grab of the whole keyboard for one window, on a connection this layer does not own
// (the window toolkit's, so that the grabbed keys still reach the toolkit's own windows). With
// owner events on, keys keep going where they would have gone inside the grabbing program and
// reach the grab window otherwise; no passive grab of another client (a window manager's
// Alt+Tab) fires while it is held. Asynchronous modes: nothing is frozen. The thread that owns
// the connection.
class KeyboardGrab {
 public:
  // What the server answered, plus `unavailable` where there is no connection to ask.
  enum class Result { success, alreadyGrabbed, frozen, notViewable, invalidTime, unavailable };

  virtual ~KeyboardGrab() = default;
  virtual Result grab(std::uint32_t window) = 0;
  // Lets go of a grab (nothing happens when none is held).
  virtual void ungrab() = 0;
};

// The X server's keyboard grab on `connection` (nullptr: every grab is unavailable). The
// connection outlives the object.
class XKeyboardGrab final : public KeyboardGrab {
 public:
  explicit XKeyboardGrab(xcb_connection_t* connection) : connection_(connection) {}
  Result grab(std::uint32_t window) override;
  void ungrab() override;

 private:
  xcb_connection_t* const connection_;
};

}  // namespace tessaranth
