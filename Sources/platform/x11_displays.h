#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/monitor.h"
#include "platform/x_connection.h"
#include "platform/x_window_frame.h"

namespace tessaranth {

// One active RandR output: showing part of the screen through a CRTC. Geometry in
// root-window pixels (one point is one pixel on X11).
struct XDisplayOutput {
  DisplayId id = 0;                // the RandR output id
  std::string name;                // the output name, such as "eDP-1" or "HDMI-1"
  std::vector<std::uint8_t> edid;  // the "EDID" output property; empty when absent
  std::string edidName;            // its monitor name descriptor; "" when none
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
  bool operator==(const XDisplayOutput&) const = default;
};

// The display list and window geometry that the stream asks of the X server: RandR outputs with
// their EDID, a window's frame, and a process's front window from EWMH (through Ewmh, with its
// pid and frame rules). Stateless over a shared connection; callable from any thread (XCB is
// thread-safe). Every call answers nothing or an empty list once the server has gone away.
class X11Displays {
 public:
  explicit X11Displays(std::shared_ptr<XConnection> connection);

  // Active outputs in RandR's order; empty without RandR or on failure.
  std::vector<XDisplayOutput> outputs() const;
  // The frame of window `window` (its client area in root coordinates); nothing when it does not
  // exist or has no width.
  std::optional<XWindowFrame> frameOfWindow(std::uint32_t window) const;
  // The front-most window of process `pid` (by Ewmh's pid rule): viewable, not hidden, not a
  // dock, desktop or notification, at least 50 x 50; nothing otherwise. Front to back is the
  // reverse of _NET_CLIENT_LIST_STACKING.
  std::optional<std::pair<std::uint32_t, XWindowFrame>> frontWindow(std::int32_t pid) const;

 private:
  std::shared_ptr<XConnection> connection_;
};

}  // namespace tessaranth
