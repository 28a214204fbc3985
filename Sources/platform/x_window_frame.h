#pragma once

namespace tessaranth {

// A window's rectangle in root-window coordinates, in pixels. For a managed window this is its
// client area, without the decorations the window manager draws around it.
struct XWindowFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const XWindowFrame&) const = default;
};

}  // namespace tessaranth
