#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wire/private_files.h"

namespace tessaranth {

// The statuses of a login item, with the numbers the command line and the host use. On Linux
// "requires approval" never occurs.
enum class LoginItemStatus : int {
  notRegistered = 0,
  enabled = 1,
  requiresApproval = 2,
  notFound = 3
};

// Launch at login as an XDG autostart entry: "tessaranth.desktop" in the autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), starting this executable. Its status:
// no entry, or one the desktop is told to skip (Hidden=true, X-GNOME-Autostart-enabled=false),
// is not registered; an entry whose program is an executable file is enabled; any other entry
// (its program moved away or renamed, or unreadable) is not found. Calls block on the disk
// briefly; any thread.
class LoginItem {
 public:
  struct Location {
    std::filesystem::path autostartFolder;
    std::filesystem::path executable;
  };
  // This user's autostart folder and this process's executable.
  static Location forThisApp();
  // The folder rule, for XDG_CONFIG_HOME and HOME (nullptr when absent); a relative
  // XDG_CONFIG_HOME is ignored, as the base-directory rules say.
  static std::filesystem::path autostartFolderFrom(const char* xdgConfigHome, const char* home);

  // What an entry's [Desktop Entry] group says (read by the one desktop-entry reader); fields of
  // other groups are ignored.
  struct Entry {
    std::optional<std::string> program;  // Exec's first argument, when the whole command reads
    bool skipped = false;                // Hidden=true or X-GNOME-Autostart-enabled=false
    bool operator==(const Entry&) const = default;
  };
  static Entry parseEntry(std::string_view text);
  // The entry this item writes for `executable`.
  static std::string entryText(const std::filesystem::path& executable);

  explicit LoginItem(Location location,
                     std::shared_ptr<PrivateFiles> files = PrivateFiles::posix());

  LoginItemStatus status() const;
  // Writes the entry (atomically) for this executable.
  std::optional<FileError> registerItem();
  // Removes the entry; no entry is no error.
  std::optional<FileError> unregisterItem();

  std::filesystem::path file() const { return location_.autostartFolder / "tessaranth.desktop"; }

 private:
  Location location_;
  std::shared_ptr<PrivateFiles> files_;
};

}  // namespace tessaranth
