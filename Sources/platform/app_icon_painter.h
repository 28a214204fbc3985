#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/icon_theme.h"

namespace tessaranth {

class XConnection;

// The icon of an app as a PNG, from the path the apps service records for its icon key: a
// desktop file draws the icon its `Icon` names (an absolute path as it is, else by the icon
// theme); any other path (an executable, a missing file, a file that is no desktop entry) draws
// the theme's "application-x-executable". When nothing is found or drawable, our own generic icon.
// Keeps the icon theme's caches, so it lives on one queue (the apps queue) for the service's life.
class AppIconPainter {
 public:
  using Png = std::vector<std::uint8_t>;

  static constexpr std::string_view kExecutableIcon = "application-x-executable";

  explicit AppIconPainter(IconTheme theme);

  // The session's theme: the one the X settings manager names ("Net/IconThemeName") on the
  // session's display, else "hicolor"; the base folders from the environment. Blocks on an X
  // round trip: call it on the apps queue, not the main thread.
  static AppIconPainter forSession();
  // The theme name the session's X settings manager names; nothing without X, a manager, or a
  // string setting of that name.
  static std::optional<std::string> sessionThemeName();
  static std::optional<std::string> themeNameOf(const XConnection& connection);

  const IconTheme& theme() const { return theme_; }

  // The PNG of side × side pixels with alpha; nothing only when even the generic icon cannot be
  // drawn.
  std::optional<Png> draw(const std::filesystem::path& path, int side);

 private:
  // The file an icon value names: an absolute path as it is, a name through the theme.
  std::optional<std::filesystem::path> iconFile(const std::string& icon, int side);

  IconTheme theme_;
};

}  // namespace tessaranth
