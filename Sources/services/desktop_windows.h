#pragma once

#include <cstdint>
#include <functional>

#include "platform/desktop_layer.h"
#include "platform/desktop_model.h"
#include "services/window_list.h"

namespace tessaranth {

// The window list's view of the window manager (EWMH): its managed clients as raw windows with
// their places, what it says of each (type, title, minimized), the windows in view front to back
// (_NET_CLIENT_LIST_STACKING reversed: it runs bottom to top) and the active window. The places
// of many windows are read in one pipelined batch, so a list of 80 windows costs about one round
// trip. Stateless; the calls wait for the X server, so the windows queue makes them.
class DesktopWindows {
 public:
  // DOCK and NOTIFICATION windows float above the app windows, DESKTOP ones below; every other
  // client is an app window (layer 0).
  static constexpr std::int64_t kAboveLayer = 1;
  static constexpr std::int64_t kBelowLayer = -1;
  static std::int64_t layerOf(WindowType type);

  // A client is on screen when it is viewable, not _NET_WM_STATE_HIDDEN, and shows on the
  // current desktop (when there are desktops). Window managers unmap the windows of other
  // desktops, and minimized ones, without destroying them.
  static bool onScreen(const DesktopModel& model, const DesktopClient& client,
                       const WindowPlace& place);

  // The app-window clients of the processes `wanted` accepts, top first, with their facts, the
  // order in view and the active window. Gone windows are left out; without a window manager
  // everything is empty. The desktops of the result are left to the caller.
  static WindowList::Sources read(DesktopLayer& layer,
                                  const std::function<bool(std::int32_t pid)>& wanted);

  // A hash of the app windows in view, front to back, with their ids, titles and frames: when it
  // changes, something a peer sees in the list changed. Any 64-bit hash serves; only equality
  // with the previous value counts.
  static std::uint64_t signature(DesktopLayer& layer);
};

}  // namespace tessaranth
