#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessaranth {

class XConnection;

// The desktop's settings as the X settings manager publishes them (the XSETTINGS protocol): the
// `_XSETTINGS_SETTINGS` property on the window that owns the selection `_XSETTINGS_S0`. The icon
// lookup takes the icon theme's name from it ("Net/IconThemeName"). Any client may own that
// selection and write that property, so the reader checks every length against the bytes it has
// and gives nothing for a malformed property rather than a part of it. A plain value; reading
// blocks on an X round trip, any thread.
struct XSettings {
  struct Color {
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
    std::uint16_t alpha = 0;
    bool operator==(const Color&) const = default;
  };
  using Value = std::variant<std::int32_t, std::string, Color>;

  std::uint32_t serial = 0;
  // Names as written; a name given twice keeps its first value.
  std::map<std::string, Value, std::less<>> values;

  // More than any settings manager writes; a larger property is not read.
  static constexpr std::size_t kMaxBytes = 256 * 1024;
  static constexpr std::string_view kIconThemeName = "Net/IconThemeName";

  // The string value of `name`; nothing when absent or of another type.
  std::optional<std::string> string(std::string_view name) const;

  // The property's bytes in the byte order its first byte names (0 least significant byte
  // first, 1 most significant first). Nothing for another order byte, an unknown setting type,
  // or any count or length that runs past the end.
  static std::optional<XSettings> parse(std::string_view bytes);
  // The settings of the manager of screen 0 on `connection`; nothing without a manager or with a
  // property that is missing, not of format 8, larger than kMaxBytes or malformed.
  static std::optional<XSettings> read(const XConnection& connection);

  bool operator==(const XSettings&) const = default;
};

}  // namespace tessaranth
