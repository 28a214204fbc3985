#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/system_bus.h"

namespace tessaranth {

// A diagnostic listing of the desktop's status items (the tray icons that the
// org.kde.StatusNotifierWatcher on the session bus has registered), one line each in the
// watcher's order: "<app id>: <item id> · <title>", where the app id is the item's "Id", the
// item id its registered name and path, the title its "Title", and a missing value reads "-".
// Empty without a bus or a watcher. Blocks on short bus calls; any thread.
std::vector<std::string> menuExtras(const std::shared_ptr<SystemBus>& sessionBus);

}  // namespace tessaranth
