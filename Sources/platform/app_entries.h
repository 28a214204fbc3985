#pragma once

#include <string>
#include <vector>

#include "platform/application_folders.h"
#include "platform/desktop_entry.h"

namespace tessaranth {

struct AppClues;

// The desktop entries that running apps are identified by: every application entry of the XDG
// applications folders (Type=Application, not Hidden; NoDisplay ones count, since helpers of a
// visible app often carry its window class), read once. A plain value; reading blocks on the
// disk, any thread.
class AppEntries {
 public:
  struct Item {
    std::string id;  // the desktop-file id without ".desktop"
    DesktopEntry entry;
  };

  AppEntries() = default;
  explicit AppEntries(std::vector<Item> items) : items_(std::move(items)) {}
  // The entries of `folders` by XDG precedence, names in the first of `locales` they have.
  static AppEntries read(const ApplicationFolders& folders,
                         const std::vector<std::string>& locales);

  const std::vector<Item>& items() const { return items_; }

  // The entry of a process, by the first rule that finds one, each in XDG precedence order:
  // `StartupWMClass` equals the WM_CLASS class or instance; else the id equals either, ignoring
  // case; else the file name of the `Exec` or `TryExec` program is the executable's. Nothing
  // when no rule finds one.
  const Item* match(const AppClues& clues) const;

 private:
  std::vector<Item> items_;
};

}  // namespace tessaranth
