#pragma once

#include <optional>
#include <string_view>

namespace tessaranth {

// How a stream uses the computer's displays: stream a real one (`mirror`), or a virtual display
// shaped like the peer that the real ones mirror (`fit`) or that extends the desktop (`extend`).
enum class DisplayMode { mirror, fit, extend };

std::string_view rawValue(DisplayMode mode);
// Exactly "mirror", "fit" or "extend"; nothing for any other text (no case folding).
std::optional<DisplayMode> displayModeFrom(std::string_view raw);

// The peer's screen in pixels and dots per inch. Everything that stores one goes through
// clamped(), so a peer can never ask for a virtual display beyond the display helper's limits.
struct Viewport {
  static constexpr int kMaxSide = 7680;
  static constexpr int kMinDpi = 1;
  static constexpr int kMaxDpi = 2000;

  int width = 0;
  int height = 0;
  int dpi = 0;

  // Each side at most kMaxSide, dpi within kMinDpi...kMaxDpi.
  Viewport clamped() const;
  bool operator==(const Viewport&) const = default;
};

}  // namespace tessaranth
