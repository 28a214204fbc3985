#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/x_screen_grabber.h"

namespace tessaranth::test {

// A grab of part of a test display's screen as RGBA: what a test compares with what was drawn,
// and what it keeps as a PNG artefact, or hands to a tool that reads pictures (zbarimg).
struct ScreenShot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  // What `grabber` reads of `area` now; nothing when it cannot grab.
  static std::optional<ScreenShot> grab(XScreenGrabber& grabber, const XRect& area);
  // The pixel at (x, y) as 0xRRGGBB.
  std::uint32_t rgb(int x, int y) const;
  // Writes it as a PNG with each pixel a `scale` × `scale` square (a code reader wants modules
  // of a few pixels); false when that failed.
  bool save(const std::filesystem::path& file, int scale = 1) const;
};

// The folder in which wm tests keep their pictures and logs for a failing run to show:
// TEST_UNDECLARED_OUTPUTS_DIR, else "wm-artefacts" in the working folder; made when missing.
std::filesystem::path testArtefacts();

// The first pairing link ("tessaranth://pair?…") that zbarimg reads in the PNG at `file`;
// nothing when it finds none.
std::optional<std::string> pairingLinkIn(const std::filesystem::path& file);

}  // namespace tessaranth::test
