#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tessaranth::test {

// Paints on the test display through a window of its own over the whole screen, so capture
// tests know exactly what the screen shows.
class ScreenPainter {
 public:
  explicit ScreenPainter(const std::string& display);
  ~ScreenPainter();
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;

  void fill(int x, int y, int width, int height, std::uint32_t rgb);
  // Shows a cursor-font glyph (68 arrow, 152 I-beam) while the pointer is over the window.
  void setCursor(int glyph);
  // Moves the pointer (XTest-free: a warp).
  void warpPointer(int x, int y);
  // Waits until the server has processed everything sent.
  void sync();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaranth::test
