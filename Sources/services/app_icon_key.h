#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/application_folders.h"

namespace tessaranth {

// The icon key: a short string naming one app in one version, carried by every running-app,
// installed-app and window entry, under which a peer keeps the app's icon. A changed version
// gives a new key, so an icon held under the old key is never taken for the new one. On Linux an
// app's bundle is its desktop entry: the identifier is the desktop-file id and the version is the
// desktop file's modification time, so a change of the icon theme alone keeps the key. Keys of
// processes without an entry ("pid:" and the pid) are the services' own. Pure functions of their
// arguments and the file system; any thread.
class AppIconKey {
 public:
  // The identifier when present and not empty (unchanged), else "path:" and the path; then, when
  // any is left, "@" and the version and build joined by "+", each trimmed of white space and
  // line breaks, empty ones dropped and a build equal to the version kept once.
  static std::string make(const std::optional<std::string>& bundleId,
                          const std::optional<std::string>& version,
                          const std::optional<std::string>& build, const std::string& path);

  // The key of a desktop file: its desktop-file id below one of `folders` (else its file name),
  // without ".desktop", "@" and the file's modification time in whole seconds. A file that cannot
  // be read as a desktop entry gives "path:" and the path as given (links not resolved).
  static std::string of(const std::filesystem::path& desktopFile,
                        const ApplicationFolders& folders);
};

}  // namespace tessaranth
