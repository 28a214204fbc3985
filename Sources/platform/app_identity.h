#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/x_properties.h"

namespace tessaranth {

class AppEntries;

// What a running process shows of itself, to know it by.
struct AppClues {
  std::int32_t pid = 0;
  WmClass wmClass;         // of its oldest managed window that has one
  std::string executable;  // the path of /proc/<pid>/exe; empty when unreadable
  std::string comm;        // the process name of its stat line
};

// Who a running app is, as its desktop entry or, without one, the process says: the Linux
// stand-in for a Mac app's bundle. A plain value; any thread.
struct AppIdentity {
  std::string bundleId;  // the desktop-file id without ".desktop"; "" without an entry
  std::string name;      // the entry's localized Name, else WM_CLASS class, comm, "App"
  std::string path;      // the desktop file, else the executable
  // "<id>@<desktop file's modification time in whole seconds>", else "pid:<pid>"
  std::string iconKey;
  std::optional<std::filesystem::path> desktopFile;

  static AppIdentity of(const AppClues& clues, const AppEntries& entries);

  bool operator==(const AppIdentity&) const = default;
};

}  // namespace tessaranth
