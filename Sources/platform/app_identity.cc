/*
 * Fills the identity from the matching desktop entry, or from the process's own clues when none
 * matches.
 */
#include "platform/app_identity.h"

#include "platform/app_entries.h"

namespace tessaranth {

AppIdentity AppIdentity::of(const AppClues& clues, const AppEntries& entries) {
  AppIdentity identity;
  const auto* item = entries.match(clues);
  if (item) {
    identity.bundleId = item->id;
    identity.name = item->entry.name;
    identity.path = item->entry.file.string();
    // The modification time makes the key change when the entry is edited: "foo@120" becomes
    // "foo@150".
    identity.iconKey = item->id + "@" + std::to_string(item->entry.modified);
    identity.desktopFile = item->entry.file;
  } else {
    identity.path = clues.executable;
    identity.iconKey = "pid:" + std::to_string(clues.pid);
  }
  // Also reached with a matching entry whose name is empty.
  if (identity.name.empty()) {
    identity.name = !clues.wmClass.windowClass.empty() ? clues.wmClass.windowClass
                    : !clues.comm.empty()              ? clues.comm
                                                       : "App";
  }
  return identity;
}

}  // namespace tessaranth
