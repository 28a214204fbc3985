#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x_screen_grabber.h"

namespace tessaranth::test {

// A frame number drawn as a block of 4 × 4 black or white cells, so that a reader of the screen
// can tell which picture of a stream it shows: bits 0-11 are the number modulo 4096, bits 12-15 a
// check (the sum of its three nibbles, inverted), which a cell caught halfway between two
// pictures or blurred by scaling breaks. Bit i is cell (i % 4, i / 4).
struct FrameCode {
  static constexpr int kCells = 4;
  static constexpr std::uint32_t kModulo = 4096;

  // Draws `number`'s block over BGRX pixels at (x, y), `side` pixels square.
  static void paint(std::uint8_t* pixels, int stride, int x, int y, int side, std::uint32_t number);
  // The number in the block `block` of a picture (in the picture's coordinates, at any scale down
  // to 2 pixels a cell, its edges rounded to whole pixels); nothing when the block is not inside
  // the picture, a cell is neither clearly dark nor clearly light, or the check fails.
  static std::optional<std::uint32_t> read(const BgrxView& picture, const XRect& block);
};

// Reads a window's or a root region's pixels straight from an X server through MIT-SHM, up to
// 1,000 times a second, and tells when a coded block (FrameCode) or a change appears there: the
// screen end of latency measurements of whatever draws into a window. Its own connection; used
// from one thread.
class FrameProbe {
 public:
  // On `display`, reading `area` of the root window. Throws std::runtime_error with the X layer's
  // sentence when it cannot connect or lacks MIT-SHM.
  FrameProbe(const std::string& display, XRect area);
  // On `display`, reading what the screen shows of `window`'s client area (as it is now).
  static std::unique_ptr<FrameProbe> forWindow(const std::string& display, std::uint32_t window);
  ~FrameProbe();
  FrameProbe(const FrameProbe&) = delete;
  FrameProbe& operator=(const FrameProbe&) = delete;

  const XRect& area() const { return area_; }
  void setArea(const XRect& area) { area_ = area; }
  // `window`'s client area in root coordinates; nothing when it is gone.
  std::optional<XRect> windowArea(std::uint32_t window);

  // The area's pixels now; valid until the next read.
  std::optional<BgrxView> read();

  // A coded number as it first appeared, on the steady clock.
  struct Sighting {
    std::uint32_t number = 0;
    std::chrono::steady_clock::time_point at;
  };
  // Reads the area every `period` and notes each coded number in `block` (area coordinates) the
  // first time it differs from the one before, until `done` holds for the notes or `timeout`
  // passes. Everything noted, in order.
  std::vector<Sighting> watchCodes(
      const XRect& block, std::chrono::milliseconds timeout,
      const std::function<bool(const std::vector<Sighting>&)>& done,
      std::chrono::microseconds period = std::chrono::microseconds(1000));
  // Reads the area every `period` until a pixel's channel differs from the first read by more
  // than `threshold`: when it did, or nothing after `timeout`.
  std::optional<std::chrono::steady_clock::time_point> waitForChange(
      std::chrono::milliseconds timeout, int threshold = 24,
      std::chrono::microseconds period = std::chrono::microseconds(1000));

 private:
  std::unique_ptr<XScreenGrabber> grabber_;
  XRect area_;
};

}  // namespace tessaranth::test
