#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaranth {

// The XDG applications folders in precedence order ($XDG_DATA_HOME/applications, then each of
// $XDG_DATA_DIRS), and the desktop-file ids of the entries below them. Ids here leave out the
// ".desktop" suffix: "org.gnome.Terminal" for .../applications/org.gnome.Terminal.desktop,
// "kde-konsole" for .../applications/kde/konsole.desktop. Tests pass fixture folders. A plain
// value; find() blocks on the disk briefly, any thread.
class ApplicationFolders {
 public:
  // Entries are looked for down to this level below a folder (1: its own files), as the
  // installed-apps walk finds them.
  static constexpr int kMaxLevel = 4;

  explicit ApplicationFolders(std::vector<std::filesystem::path> folders);
  // This user's folders, from the environment.
  static ApplicationFolders fromEnvironment();
  // The folder rules for XDG_DATA_HOME, XDG_DATA_DIRS and HOME (nullptr when unset): the defaults
  // ~/.local/share and /usr/local/share:/usr/share, relative entries ignored, each folder once.
  static ApplicationFolders from(const char* dataHome, const char* dataDirs, const char* home);

  const std::vector<std::filesystem::path>& folders() const { return folders_; }

  // Whether a file of this name is an entry to the walk: not a dot name, and ending in ".desktop"
  // exactly, after at least one character. Whoever reads a path as an entry asks this.
  static bool isEntryName(std::string_view name);

  // The id of `file` when it is a ".desktop" file below one of the folders (compared as written,
  // links not resolved): the path below the first such folder with "/" turned into "-".
  std::optional<std::string> idOf(const std::filesystem::path& file) const;
  // The file of an id by XDG precedence: the first folder holding it decides. Within a folder a
  // "-" in the id may stand for a subfolder (real folders only, no dot names); the flat name is
  // tried first. The file itself may be a link; it must lead to a regular file.
  std::optional<std::filesystem::path> find(std::string_view id) const;

  // One entry a walk of the folders found.
  struct Entry {
    std::string id;
    std::filesystem::path file;
    bool operator==(const Entry&) const = default;
  };
  // Every ".desktop" file down to kMaxLevel below the folders, by XDG precedence: the first file
  // of each id decides, folders in order and, within one, the file that find() takes. Dot names
  // and linked folders are skipped; a file may be a link that leads to a regular file.
  std::vector<Entry> entries() const;

 private:
  std::vector<std::filesystem::path> folders_;
};

}  // namespace tessaranth
