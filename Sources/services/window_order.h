#pragma once

#include <cstdint>
#include <vector>

#include "services/windows_msg.h"

namespace tessaranth {

// The order of the window list: the focused window, then the windows in view front to back, then
// those on other desktops by desktop, then the minimized ones, then those of hidden apps. What a
// phone shows first is what the user sees on the computer, and a cut list loses the least useful
// windows. Pure; any thread.
class WindowOrder {
 public:
  // `zOrder`: window ids front to back (only the first place of an id counts). Windows without a
  // place follow the placed ones of their group; ties keep the input order, so the result is
  // fully determined by the input.
  static std::vector<WindowInfo> sorted(std::vector<WindowInfo> windows,
                                        const std::vector<std::uint32_t>& zOrder);
};

}  // namespace tessaranth
