/*
 * Gives each process one lasting icon key, chosen at its first lookup; a later change of
 * app.iconKey has no effect.
 */
#include "services/window_icon_keys.h"

#include "wire/printable.h"

namespace tessaranth {

WindowIconKeys::Key WindowIconKeys::of(const WindowList::AppSnap& app) {
  auto [entry, fresh] = keys_.try_emplace({app.pid, app.startTime});
  if (fresh) {
    entry->second =
        printable(app.iconKey.empty() ? "pid:" + std::to_string(app.pid) : app.iconKey, kWholeText);
  }
  return {entry->second, fresh};
}

}  // namespace tessaranth
