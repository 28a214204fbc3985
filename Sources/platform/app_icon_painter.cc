/*
 * Resolves a path to an icon file and renders it, stepping down to simpler icons when a step
 * fails. draw() first picks the source by whether the path reads as a desktop entry, then looks
 * the file up, then renders it. The theme object is kept between calls, and look-ups may change
 * it, so calls must not overlap.
 */
#include "platform/app_icon_painter.h"

#include <string_view>
#include <variant>

#include "platform/desktop_entry.h"
#include "platform/icon_renderer.h"
#include "platform/x_connection.h"
#include "platform/x_settings.h"

namespace tessaranth {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

}  // namespace

AppIconPainter::AppIconPainter(IconTheme theme) : theme_(std::move(theme)) {}

std::optional<std::string> AppIconPainter::sessionThemeName() {
  auto opened = XConnection::openSession();
  // The result holds either a connection or a failure; the connection lives until this method
  // returns.
  auto* connection = std::get_if<std::unique_ptr<XConnection>>(&opened);
  if (!connection) return std::nullopt;
  return themeNameOf(**connection);
}

std::optional<std::string> AppIconPainter::themeNameOf(const XConnection& connection) {
  const auto settings = XSettings::read(connection);
  if (!settings) return std::nullopt;
  return settings->string(XSettings::kIconThemeName);
}

AppIconPainter AppIconPainter::forSession() {
  return AppIconPainter(
      IconTheme(sessionThemeName().value_or(std::string(IconTheme::kFallbackTheme)),
                IconTheme::baseFoldersFromEnvironment()));
}

std::optional<fs::path> AppIconPainter::iconFile(const std::string& icon, int side) {
  if (icon.empty()) return std::nullopt;
  if (icon.front() == '/') return fs::path(icon);
  return theme_.find(icon, side);
}

std::optional<AppIconPainter::Png> AppIconPainter::draw(const fs::path& path, int side) {
  std::optional<DesktopEntry> entry;
  const std::string name = path.filename().string();
  // The size test leaves out a file named just ".desktop".
  if (name.size() > kDesktopSuffix.size() && name.ends_with(kDesktopSuffix)) {
    entry = DesktopEntry::read(path, {});
  }
  std::optional<fs::path> file;
  if (!entry) {
    file = theme_.find(kExecutableIcon, side);
  } else if (entry->icon) {
    // An entry without an icon leaves `file` empty and so gets the generic icon, not the
    // executable one.
    file = iconFile(*entry->icon, side);
  }
  if (file) {
    // A file that is found but can't be rendered also falls through to the generic icon.
    if (auto png = IconRenderer::drawFile(*file, side)) return png;
  }
  return IconRenderer::drawGeneric(side);
}

}  // namespace tessaranth
