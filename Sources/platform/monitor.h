#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaranth {

// A display's id: the RandR output that shows the monitor (its first one), or 0 for the whole
// screen of a server without RandR monitors.
using DisplayId = std::uint32_t;

// One monitor of the X screen, in root-window coordinates. On X11 one point is one pixel.
struct Monitor {
  DisplayId id = 0;
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;

  bool contains(double px, double py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
  bool operator==(const Monitor&) const = default;
};

// The main display: the primary monitor, else the first; nullptr for an empty list.
const Monitor* mainMonitor(const std::vector<Monitor>& monitors);

// The monitor with `id`, else the main display.
const Monitor* monitorOrMain(const std::vector<Monitor>& monitors, DisplayId id);

}  // namespace tessaranth
