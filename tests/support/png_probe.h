#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace tessaranth::test {

// A PNG decoded with libpng, to check what a drawing produced: its size, whether the file itself
// carries alpha, and its pixels as straight RGBA.
struct PngProbe {
  int width = 0;
  int height = 0;
  bool hasAlpha = false;
  std::vector<std::uint8_t> rgba;

  struct Pixel {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    bool operator==(const Pixel&) const = default;
  };

  // Nothing when the bytes are not a PNG libpng reads.
  static std::optional<PngProbe> decode(const std::vector<std::uint8_t>& png);
  // A solid `width` × `height` PNG of one colour, written with libpng.
  static std::vector<std::uint8_t> solid(int width, int height, Pixel colour);

  Pixel at(int x, int y) const;
};

// For gtest's messages: "rgba(r,g,b,a)".
void PrintTo(const PngProbe::Pixel& pixel, std::ostream* out);

}  // namespace tessaranth::test
