#pragma once

#include <optional>
#include <string>

#include "stream/geometry.h"

namespace tessaranth {

// Where the keyboard focus of an app lies, as the terminal focus reader finds it: whether it is in
// a terminal (for an editor, in its terminal panel), the terminal's frame in root-window
// coordinates (the space of the X monitors, one point a pixel), the focused window's title, and
// the program an editor's terminal panel names. A plain value.
struct TerminalFocus {
  bool focused = false;
  std::optional<Rect> frame;
  std::optional<std::string> title;
  std::optional<std::string> name;

  bool operator==(const TerminalFocus&) const = default;
};

}  // namespace tessaranth
