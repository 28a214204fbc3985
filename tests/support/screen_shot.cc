/*
 * Turns a screen grab into a tightly packed RGBA picture, reads its pixels, writes it as an
 * enlarged PNG, and finds a pairing link in a PNG by running zbarimg. The grab is copied into the
 * picture's own buffer, so later steps don't depend on the grabber.
 */
#include "support/screen_shot.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "platform/png_encoder.h"
#include "support/child_process.h"

namespace tessaranth::test {

using namespace std::chrono_literals;

std::optional<ScreenShot> ScreenShot::grab(XScreenGrabber& grabber, const XRect& area) {
  const auto view = grabber.grab(area);
  if (!view) return std::nullopt;
  ScreenShot shot;
  shot.width = view->width;
  shot.height = view->height;
  shot.rgba.resize(static_cast<std::size_t>(shot.width) * shot.height * 4);
  for (int y = 0; y < shot.height; ++y) {
    // Source rows are found by stride, which may be more than width * 4, while output rows follow
    // each other without padding.
    const std::uint8_t* row = view->data + static_cast<std::size_t>(y) * view->stride;
    std::uint8_t* out = &shot.rgba[static_cast<std::size_t>(y) * shot.width * 4];
    for (int x = 0; x < shot.width; ++x) {
      // Swaps the first and third bytes, as the grab holds blue first: bytes 10, 20, 30 become 30,
      // 20, 10. The fourth source byte is ignored and alpha is set opaque.
      out[x * 4 + 0] = row[x * 4 + 2];
      out[x * 4 + 1] = row[x * 4 + 1];
      out[x * 4 + 2] = row[x * 4 + 0];
      out[x * 4 + 3] = 255;
    }
  }
  return shot;
}

std::uint32_t ScreenShot::rgb(int x, int y) const {
  const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// An empty picture or a scale below 1 is refused before any buffer is made or file opened.
bool ScreenShot::save(const std::filesystem::path& file, int scale) const {
  if (width == 0 || height == 0 || scale < 1) return false;
  const int w = width * scale;
  const int h = height * scale;
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Integer division repeats source pixels: at scale 3, output columns 3 to 5 all read source
      // column 1.
      const std::uint8_t* from =
          &rgba[(static_cast<std::size_t>(y / scale) * width + x / scale) * 4];
      std::copy(from, from + 4, &scaled[(static_cast<std::size_t>(y) * w + x) * 4]);
    }
  }
  const auto png = encodePng(w, h, scaled);
  if (!png) return false;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return static_cast<bool>(out);
}

std::filesystem::path testArtefacts() {
  const char* outputs = std::getenv("TEST_UNDECLARED_OUTPUTS_DIR");
  std::filesystem::path path = outputs ? outputs : "wm-artefacts";
  std::filesystem::create_directories(path);
  return path;
}

std::optional<std::string> pairingLinkIn(const std::filesystem::path& file) {
  auto zbar = ChildProcess::spawn({"/usr/bin/zbarimg", "--raw", "-q", file.string()});
  if (!zbar) return std::nullopt;
  // Lines with other contents are skipped; the loop ends at the first link or when readLine gives
  // nothing.
  while (auto line = zbar->readLine(10s)) {
    if (line->starts_with("tessaranth://pair?")) return line;
  }
  return std::nullopt;
}

}  // namespace tessaranth::test
