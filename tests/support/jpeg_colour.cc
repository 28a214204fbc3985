/*
 * Decodes a JPEG to packed RGB with TurboJPEG and reduces its middle pixel to a pure colour; a
 * failed header or picture decode leaves the result empty.
 */
#include "support/jpeg_colour.h"

#include <turbojpeg.h>

#include <vector>

namespace tessaranth::test {

std::optional<std::uint32_t> jpegMiddleColour(const Bytes& jpeg) {
  tjhandle handle = tjInitDecompress();
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  std::optional<std::uint32_t> colour;
  if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width,
                          &height, &subsampling, &colourspace) == 0) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), rgb.data(),
                      width, 0, height, TJPF_RGB, 0) == 0) {
      // For a 4 × 2 picture this is (1 * 4 + 2) * 3 = 18, the red byte of column 2 in row 1.
      // Channels 200, 30, 128 there give 0xff00ff.
      const std::size_t at = (static_cast<std::size_t>(height / 2) * width + width / 2) * 3;
      auto snap = [](std::uint8_t v) { return v > 127 ? 0xffu : 0u; };
      colour = snap(rgb[at]) << 16 | snap(rgb[at + 1]) << 8 | snap(rgb[at + 2]);
    }
  }
  tjDestroy(handle);
  return colour;
}

}  // namespace tessaranth::test
