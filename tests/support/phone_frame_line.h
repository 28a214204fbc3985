#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/x_screen_grabber.h"
#include "platform/x_window_frame.h"
#include "support/video_clip.h"

namespace tessaranth::test {

// What the phone window's "frame" debug command logs ("phone frame: window W×H, screen w×h
// (aspect …, shape …), bezel l/t/r/b …, radii …, hinge …, cutouts N"), read back: where the
// phone's screen lies inside the window, in points (pixels at scale 1).
struct PhoneFrameLine {
  double windowWidth = 0;
  double windowHeight = 0;
  double screenWidth = 0;
  double screenHeight = 0;
  double bezelLeft = 0;
  double bezelTop = 0;
  std::array<double, 4> radii{};

  // Nothing when the line is not a frame line (the log's "[host] " in front is allowed).
  static std::optional<PhoneFrameLine> parse(const std::string& line);
  // The whole pixels of the phone's screen in root coordinates for a window whose client area
  // is `area`, at scale 1.
  XRect screenOn(const XWindowFrame& area) const;
  // PSNR of what `grabber` reads of the phone's screen (its middle part, clear of the rounded
  // corners, cutouts and toolbar) against `source` scaled to the screen's size; 0 when nothing
  // could be read.
  double screenPsnr(XScreenGrabber& grabber, const XWindowFrame& area, const Bgrx& source) const;
};

}  // namespace tessaranth::test
