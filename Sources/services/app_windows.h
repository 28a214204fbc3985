#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_layer.h"
#include "platform/desktop_model.h"
#include "services/apps_msg.h"

namespace tessaranth {

// The windows of one running app as the phone's apps screen shows them, and bringing one of them
// forward. An app's windows are the window manager's clients that its process owns, top first
// (_NET_CLIENT_LIST_STACKING reversed); a window's index is its place in that order, counted over
// all of them, so the index a peer sends back names the same window while the stacking holds.
// Stateless; the apps service calls it on its work queue ("tessaranth.apps").
class AppWindows {
 public:
  static constexpr std::size_t kMaxListed = 30;

  // The clients of process `pid`, top first.
  static std::vector<const DesktopClient*> elements(const DesktopModel& model, std::int32_t pid);

  // The app's NORMAL and DIALOG windows, at most kMaxListed, each with its index, its title as
  // the client set it (the encoder makes it printable) and minimized = _NET_WM_STATE_HIDDEN.
  // Indexes of windows of other types are skipped, never reused.
  static std::vector<AppWindowInfo> list(const DesktopModel& model, std::int32_t pid);

  // Brings one of the app's windows forward with one _NET_ACTIVE_WINDOW, which un-minimizes,
  // raises and focuses it: the window at `index` (negative: none named) when no title is given or
  // its title matches, else the first window, top first, whose title matches. A title matches
  // when it equals `title` as the messages carry it (made printable), so a title that held
  // invalid bytes is still found by the text the peer received. False when no window is found or
  // the request did not go out (no window manager, or one that does not take it).
  static bool raise(DesktopLayer& layer, std::int32_t pid, std::int64_t index,
                    const std::optional<std::string>& title);
};

}  // namespace tessaranth
