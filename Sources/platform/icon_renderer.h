#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tessaranth {

// Draws an icon file as a square PNG with alpha for the peers' icon lists: PNG through cairo,
// SVG (also gzipped) through librsvg, scaled keeping the aspect and centred on a transparent
// side × side square, then written by encodePng. Icon files come from any package or user, and
// the apps queue must not stall on them: a file is read once, only when it is a regular file of
// at most kMaxFileBytes opened without blocking (RegularFile), and decoded from those bytes; it
// is never opened again by its name, so a FIFO or device put in its place cannot block the
// reader. An SVG is read from memory, so it cannot pull in other files. Stateless; any thread.
class IconRenderer {
 public:
  using Png = std::vector<std::uint8_t>;

  static constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;
  // A PNG whose header declares a larger side would take gigabytes once decoded.
  static constexpr std::uint32_t kMaxPngSide = 4096;
  static constexpr int kMaxSide = 1024;

  // PNG bytes (by their signature) or, for a name ending in ".svg" or ".svgz", SVG bytes, drawn
  // at `side`. Nothing for a file that cannot be read as above, another kind (XPM among them),
  // bytes that do not decode, or a side outside 1 to kMaxSide.
  static std::optional<Png> drawFile(const std::filesystem::path& file, int side);

  static std::optional<Png> drawPng(std::string_view bytes, int side);
  static std::optional<Png> drawSvg(std::string_view bytes, int side);

  // Our own icon for an app whose icon cannot be found or drawn.
  static std::string_view genericSvg();
  static std::optional<Png> drawGeneric(int side);
};

}  // namespace tessaranth
