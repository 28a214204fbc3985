/*
 * Encodes RGBA pixels as a PNG in memory, asking libpng for the size first and then writing.
 */
#include "platform/png_encoder.h"

#include <png.h>

namespace tessaranth {

std::optional<std::vector<std::uint8_t>> encodePng(int width, int height,
                                                   const std::vector<std::uint8_t>& rgba) {
  // Widened before multiplying, so large sizes do not overflow int.
  if (width <= 0 || height <= 0 ||
      rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer libpng only sets `size`; a row stride of 0 means rows without padding.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
    return std::nullopt;
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
    return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace tessaranth
