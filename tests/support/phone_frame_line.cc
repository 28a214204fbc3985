/*
 * Turns a logged frame line back into geometry and uses it to judge how faithfully the phone's
 * screen was drawn. Parsing yields the sizes, bezel offsets and radii; the screen's pixel
 * rectangle in root coordinates follows from these and the window's client area. The PSNR then
 * compares a grab from the middle of that rectangle with the same region of the scaled source.
 */
#include "support/phone_frame_line.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tessaranth::test {

std::optional<PhoneFrameLine> PhoneFrameLine::parse(const std::string& line) {
  const std::size_t start = line.find("phone frame: ");
  if (start == std::string::npos) return std::nullopt;
  // The sizes are joined by U+00D7: one separator byte is easier to scan.
  std::string text = line.substr(start);
  // The sign takes two bytes in UTF-8, hence the 2 below. Each pass removes one sign, so the
  // search ends.
  for (std::size_t at = text.find("\u00d7"); at != std::string::npos; at = text.find("\u00d7")) {
    text.replace(at, 2, "x");
  }
  PhoneFrameLine frame;
  double right = 0, bottom = 0;
  const std::size_t bezel = text.find("bezel l/t/r/b ");
  const std::size_t radii = text.find("radii ");
  // Both offsets are added to the text's pointer below, so a missing section has to be ruled out
  // first.
  if (bezel == std::string::npos || radii == std::string::npos) return std::nullopt;
  // The right and bottom bezels are read only so that a count of 4 proves the section complete;
  // they are not kept.
  if (std::sscanf(text.c_str(), "phone frame: window %lfx%lf, screen %lfx%lf", &frame.windowWidth,
                  &frame.windowHeight, &frame.screenWidth, &frame.screenHeight) != 4 ||
      std::sscanf(text.c_str() + bezel, "bezel l/t/r/b %lf/%lf/%lf/%lf", &frame.bezelLeft,
                  &frame.bezelTop, &right, &bottom) != 4 ||
      std::sscanf(text.c_str() + radii, "radii %lf/%lf/%lf/%lf", &frame.radii[0], &frame.radii[1],
                  &frame.radii[2], &frame.radii[3]) != 4) {
    return std::nullopt;
  }
  return frame;
}

// With area.x 100, bezelLeft 10.5 and screenWidth 300, left is ceil(110.5) = 111 and right is
// floor(410.5) = 410, so the width is 299.
XRect PhoneFrameLine::screenOn(const XWindowFrame& area) const {
  // Pixels only partly covered by the screen's edge are left out.
  const int left = static_cast<int>(std::ceil(area.x + bezelLeft));
  const int top = static_cast<int>(std::ceil(area.y + bezelTop));
  const int right = static_cast<int>(std::floor(area.x + bezelLeft + screenWidth));
  const int bottom = static_cast<int>(std::floor(area.y + bezelTop + screenHeight));
  return XRect{left, top, right - left, bottom - top};
}

double PhoneFrameLine::screenPsnr(XScreenGrabber& grabber, const XWindowFrame& area,
                                  const Bgrx& source) const {
  const XRect screen = screenOn(area);
  // Empty and negative rectangles end here too, before anything is scaled to their size.
  if (screen.width < 16 || screen.height < 16) return 0;
  const Bgrx reference = scaled(source, screen.width, screen.height);
  // A 400 by 800 screen gets insets of 60 and 120, which leaves a middle of 280 by 560.
  const int insetX = screen.width * 15 / 100, insetY = screen.height * 15 / 100;
  const XRect middle{screen.x + insetX, screen.y + insetY, screen.width - 2 * insetX,
                     screen.height - 2 * insetY};
  const auto view = grabber.grab(middle);
  if (!view) return 0;
  ScreenPicture picture;
  picture.width = view->width;
  picture.height = view->height;
  picture.stride = view->width * 4;
  Bgrx part{view->width, view->height,
            Bytes(static_cast<std::size_t>(view->width) * view->height * 4)};
  picture.pixels.resize(part.pixels.size());
  // Rows of the grab may be padded, so they are copied one by one into packed rows. The reference
  // is read from the inset onwards, which lines both pictures up pixel for pixel.
  for (int y = 0; y < view->height; ++y) {
    std::memcpy(picture.pixels.data() + static_cast<std::size_t>(y) * picture.stride,
                view->data + static_cast<std::size_t>(y) * view->stride, picture.stride);
    std::memcpy(part.pixels.data() + static_cast<std::size_t>(y) * picture.stride,
                reference.at(insetX, insetY + y), picture.stride);
  }
  return psnr(picture, part);
}

}  // namespace tessaranth::test
