#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application_folders.h"
#include "platform/desktop_entry.h"
#include "services/apps_msg.h"

namespace tessaranth {

// The apps installed on this computer, as the desktop lists them: the application entries of the
// XDG applications folders. The walk is the folders' (down to level 4, dot names skipped, linked
// folders not entered, a linked ".desktop" file read through its link), and by XDG precedence the
// first file of a desktop-file id decides, also when it is not listed: a user's copy with
// Hidden=true hides the system's entry. Pure functions of their arguments and the file system;
// they block on the disk, so the apps service runs them on its apps queue.
class InstalledApps {
 public:
  // What decides whether and how an entry is listed, from the environment or a test.
  struct Context {
    // XDG_CURRENT_DESKTOP's names, in order.
    std::vector<std::string> desktops;
    // The messages locale's variants, for the localized Name.
    std::vector<std::string> locales;
    // The folders of PATH, where a TryExec without a "/" is looked for.
    std::vector<std::string> searchPath;
    // The locale whose collation orders the names ("" for the root collation).
    std::string collation;

    static Context fromEnvironment();
  };

  // The walked folders: $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS.
  static ApplicationFolders roots();

  // The listed apps of `folders`, sorted by name.
  static std::vector<InstalledAppInfo> scan(const ApplicationFolders& folders,
                                            const Context& context);

  // One walked entry as listed: an entry of Type=Application with an Exec, neither NoDisplay nor
  // Hidden, shown in the current desktop, whose TryExec (when it has one) is found. Id: the
  // desktop-file id; name: the localized Name, else the id; path: the file as found; icon key:
  // AppIconKey::of. Nothing when not listed, also for a path that is not valid UTF-8 (the list
  // could not be written with it).
  static std::optional<InstalledAppInfo> info(const ApplicationFolders::Entry& entry,
                                              const ApplicationFolders& folders,
                                              const Context& context);

  // OnlyShowIn and NotShowIn against the current desktops: the first desktop named in either
  // list decides; with none named, shown unless the entry has an OnlyShowIn.
  static bool shownIn(const DesktopEntry& entry, const std::vector<std::string>& desktops);
  // Whether a TryExec names an executable regular file: a path with "/" as it is, a bare name
  // in the folders of `searchPath`.
  static bool programFound(std::string_view program, const std::vector<std::string>& searchPath);

  // Sorts stably by name with the collation of `locale` (a POSIX locale name such as
  // "de_DE.UTF-8"; "", "C" and "POSIX" use the root collation), digits compared as numbers.
  static void sort(std::vector<InstalledAppInfo>& apps, const std::string& locale);
};

}  // namespace tessaranth
