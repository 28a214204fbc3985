#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaranth {

// Straight (not premultiplied) RGBA pixels, rows of width × 4 bytes, as a PNG file; nothing when
// libpng fails.
std::optional<std::vector<std::uint8_t>> encodePng(int width, int height,
                                                   const std::vector<std::uint8_t>& rgba);

}  // namespace tessaranth
