#pragma once

#include <string>

struct xcb_connection_t;

namespace tessaranth {

// Whether a compositing manager runs on an X screen: it owns the selection "_NET_WM_CM_S<n>"
// while it composites. Without one, X cannot blend a window's transparent pixels with what lies
// below, so a window that wants a shaped outline has to cut it with a mask instead. Answered with
// one round trip on the caller's connection; false on any failure. Any thread (XCB is
// thread-safe).
bool compositingManagerRunning(xcb_connection_t* connection, int screen);

// The screen number a display name selects (":0.1" gives 1; an empty name reads $DISPLAY), 0
// when it names none or does not parse.
int screenOfDisplay(const std::string& displayName);

}  // namespace tessaranth
