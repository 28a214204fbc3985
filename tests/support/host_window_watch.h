#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/x_connection.h"
#include "platform/x_screen_grabber.h"
#include "support/child_process.h"

namespace tessaranth::test {

// The X window id from the real program's "main window <id>" line, read from its output for at
// most `wait`; every line read on the way is appended to `seen`, for a failing test to show.
std::optional<std::uint32_t> mainWindowId(ChildProcess& host, std::string& seen,
                                          std::chrono::seconds wait = std::chrono::seconds(30));

// Waits (at most `wait`) until `window` is viewable at width × height; its client area in root
// coordinates, or the last area seen (none if it never became viewable).
std::optional<XRect> viewableAt(xcb_connection_t* connection, xcb_window_t root,
                                std::uint32_t window, int width, int height,
                                std::chrono::seconds wait = std::chrono::seconds(20));

// A connection to the window-manager test display, and a screen grabber on one of its own;
// both throw with the X layer's sentence when they cannot be had.
std::unique_ptr<XConnection> wmConnection();
std::unique_ptr<XScreenGrabber> wmScreenGrabber();

}  // namespace tessaranth::test
