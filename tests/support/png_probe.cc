/*
 * Decodes PNG bytes to RGBA and encodes single-colour pictures through libpng's simplified API.
 * Both directions use packed rows of four bytes a pixel, the layout that the pixel lookup relies
 * on.
 */
#include "support/png_probe.h"

#include <png.h>

namespace tessaranth::test {

std::optional<PngProbe> PngProbe::decode(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  PngProbe probe;
  probe.width = static_cast<int>(image.width);
  probe.height = static_cast<int>(image.height);
  // Must be read before the format is overwritten below, because RGBA itself carries the alpha
  // flag.
  probe.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  probe.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, probe.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return probe;
}

std::vector<std::uint8_t> PngProbe::solid(int width, int height, Pixel colour) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < width * height; ++i)
    rgba.insert(rgba.end(), {colour.r, colour.g, colour.b, colour.a});
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer this call only stores the size needed; the second call writes the file into a
  // buffer of that size.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// With a width of 10, pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92. The coordinates must lie
// inside the picture.
PngProbe::Pixel PngProbe::at(int x, int y) const {
  const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  return Pixel{p[0], p[1], p[2], p[3]};
}

// The casts to int make the channels print as numbers; a uint8_t would be streamed as a character.
void PrintTo(const PngProbe::Pixel& pixel, std::ostream* out) {
  *out << "rgba(" << int(pixel.r) << "," << int(pixel.g) << "," << int(pixel.b) << ","
       << int(pixel.a) << ")";
}

}  // namespace tessaranth::test
