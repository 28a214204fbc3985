#pragma once

#include "platform/x_connection.h"

namespace tessaranth {

// Whether another client holds the keyboard grab, as a screen locker does while the screen is
// locked: asks for the grab itself; AlreadyGrabbed (or Frozen) means someone holds it, and a
// grab that succeeds is let go at once. False when the question cannot be asked. Any thread
// that may use the connection.
bool keyboardGrabbedByOther(XConnection& connection);

}  // namespace tessaranth
