#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application_folders.h"
#include "platform/desktop_entry.h"

namespace tessaranth {

// Finds the desktop entry of an app to open, as a peer names it: by the path of its desktop file
// or by its desktop-file id, the Linux stand-ins for a Mac app's bundle path and bundle id. A
// peer's path is only a name for an entry the user installed: it counts only when the installed-
// apps walk would reach it, so a peer can never make this computer run a file it chose (one it
// just sent, say). A plain value; the look-ups read the disk briefly, so callers use a worker
// queue. Any thread.
class AppEntryLookup {
 public:
  struct Found {
    std::string id;  // the desktop-file id without ".desktop"
    DesktopEntry entry;
  };

  AppEntryLookup(ApplicationFolders folders, std::vector<std::string> locales);

  // The entry at `path` when it is an application entry whose file name is an entry name to the
  // walk (ApplicationFolders::isEntryName) below one of the folders: absolute, without a ".."
  // component, at most ApplicationFolders::kMaxLevel deep, with only real folders (no links) and no
  // dot names between, the file itself regular (it may be a link to one). The first folder that
  // holds the path decides its id. Nothing otherwise.
  std::optional<Found> byPath(std::string_view path) const;
  // The application entry of `id` by XDG precedence; nothing when none.
  std::optional<Found> byId(std::string_view id) const;
  // The path when it leads to an entry, else the id.
  std::optional<Found> find(const std::optional<std::string>& path,
                            const std::optional<std::string>& id) const;

 private:
  std::optional<DesktopEntry> application(const std::filesystem::path& file) const;

  ApplicationFolders folders_;
  std::vector<std::string> locales_;
};

}  // namespace tessaranth
