#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/pixel_buffer.h"

namespace tessaranth::test {

// Grey noise in runs of six pixels, every other band of 16 rows plain light grey, as NV12: a
// picture whose every part changes with the seed, so the step from one seed to another is a
// whole-screen change of fine detail. Header-only: the benchmarks use it without the test
// support library.
inline std::shared_ptr<PixelBuffer> noisePicture(int width, int height, std::uint32_t seed) {
  auto buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, width, height);
  std::uint32_t state = seed;
  for (int y = 0; y < height; ++y) {
    const std::uint32_t bit = std::uint32_t{1} << ((y / 3) % 24);
    for (int x = 0; x < width; ++x) {
      if (x % 6 == 0) state = state * 1664525u + 1013904223u;
      const bool dark = (y & 16) == 0 && (state & bit) != 0;
      buffer->plane(0)[y * buffer->stride(0) + x] = dark ? 37 : 213;
    }
  }
  for (int y = 0; y < buffer->planeHeight(1); ++y) {
    std::memset(buffer->plane(1) + y * buffer->stride(1), 128, static_cast<std::size_t>(width));
  }
  return buffer;
}

}  // namespace tessaranth::test
