#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/icon_theme_index.h"

namespace tessaranth {

// Finds the file of a named icon by the freedesktop icon theme rules: the chosen theme, then the
// themes it inherits from (each before the next, depth first, each once), then "hicolor", then
// the pixmaps folder. A theme's index.theme is the first one found in the base folders; its icon
// folders are looked for in every base folder. Only PNG and SVG files count: an XPM is passed
// over and the lookup goes on. Within a theme the preferred size wins by these steps: a folder of
// exactly that pixel size (Fixed, or Threshold within its threshold), else a scalable folder,
// else the folder nearest in size; folders in the index's order, base folders in theirs, ".png"
// before ".svg". Pixel sizes are Size times Scale.
//
// Folder listings and theme indexes are read once and kept: the lookup then costs no disk access.
// A file is only named here; whether it is still there and drawable is found when it is read.
// Not thread-safe: one owner queue (the apps queue).
class IconTheme {
 public:
  static constexpr std::string_view kFallbackTheme = "hicolor";

  // `theme` is used when it is a plain name (IconThemeIndex::isPlainName), else "hicolor".
  IconTheme(std::string theme, std::vector<std::filesystem::path> bases,
            std::filesystem::path pixmaps = "/usr/share/pixmaps");

  // The icon base folders for HOME, XDG_DATA_HOME and XDG_DATA_DIRS (nullptr when unset):
  // ~/.icons, $XDG_DATA_HOME/icons (default ~/.local/share/icons), each of $XDG_DATA_DIRS/icons
  // (default /usr/local/share:/usr/share); relative entries ignored, each folder once.
  static std::vector<std::filesystem::path> baseFolders(const char* home, const char* dataHome,
                                                        const char* dataDirs);
  static std::vector<std::filesystem::path> baseFoldersFromEnvironment();

  const std::string& themeName() const { return theme_; }

  // The best file for `icon` at `size` pixels; nothing when no theme and no pixmap has it, or the
  // name is not a plain name.
  std::optional<std::filesystem::path> find(std::string_view icon, int size);

 private:
  struct Theme {
    IconThemeIndex index;
  };
  // The theme's index, read once; nullptr when no base folder has one.
  const Theme* theme(const std::string& name);
  // The names in a folder, read once; empty for a missing folder.
  const std::set<std::string, std::less<>>& listing(const std::filesystem::path& folder);
  // The file of `icon` in a folder of the theme, in any base folder, ".png" before ".svg".
  std::optional<std::filesystem::path> inFolder(const std::string& theme, const std::string& folder,
                                                std::string_view icon);
  std::optional<std::filesystem::path> inTheme(const std::string& name, std::string_view icon,
                                               int size);
  std::optional<std::filesystem::path> inChain(const std::string& name, std::string_view icon,
                                               int size, std::set<std::string>& visited);

  std::string theme_;
  std::vector<std::filesystem::path> bases_;
  std::filesystem::path pixmaps_;
  std::map<std::string, std::optional<Theme>, std::less<>> themes_;
  std::map<std::filesystem::path, std::set<std::string, std::less<>>> listings_;
};

}  // namespace tessaranth
