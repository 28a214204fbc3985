/*
 * Maps display modes to their text names and back, and bounds a viewport. Parsing compares against
 * rawValue(), so each name is spelled in one place.
 */
#include "stream/display_mode.h"

#include <algorithm>

namespace tessaranth {

std::string_view rawValue(DisplayMode mode) {
  switch (mode) {
    case DisplayMode::mirror:
      return "mirror";
    case DisplayMode::fit:
      return "fit";
    case DisplayMode::extend:
      return "extend";
  }
  return "mirror";
}

std::optional<DisplayMode> displayModeFrom(std::string_view raw) {
  // A mode left out of this list would have a name but never parse.
  for (auto mode : {DisplayMode::mirror, DisplayMode::fit, DisplayMode::extend}) {
    if (raw == rawValue(mode)) return mode;
  }
  return std::nullopt;
}

Viewport Viewport::clamped() const {
  return {std::min(width, kMaxSide), std::min(height, kMaxSide), std::clamp(dpi, kMinDpi, kMaxDpi)};
}

}  // namespace tessaranth
