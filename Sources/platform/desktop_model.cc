/*
 * Answers questions about a desktop model without changing it: which clients count, which requests
 * the window manager takes and how windows stack. Lookups by window id go through client(), a
 * linear search. The pointers that it and topFirst() return point into clients, so they hold only
 * while that vector lives unchanged.
 */
#include "platform/desktop_model.h"

#include <algorithm>
#include <unordered_set>

namespace tessaranth {

bool DesktopClient::makesRegular() const {
  const bool kind = type == WindowType::normal || (type == WindowType::dialog && transientFor == 0);
  return kind && !states.skipTaskbar;
}

// When the current desktop is unknown, only a window without a desktop or on all of them counts.
bool DesktopClient::onDesktop(std::optional<std::uint32_t> current) const {
  return !desktop || *desktop == kAllDesktops || (current && *desktop == *current);
}

const DesktopClient* DesktopModel::client(std::uint32_t window) const {
  auto it = std::find_if(clients.begin(), clients.end(),
                         [window](const DesktopClient& c) { return c.window == window; });
  return it == clients.end() ? nullptr : &*it;
}

bool DesktopModel::takesActivate(std::uint32_t window) const {
  return windowManager && supports(EwmhAtom::netActiveWindow) && client(window);
}

bool DesktopModel::takesShowDesktop(std::uint32_t index) const {
  return windowManager && supports(EwmhAtom::netCurrentDesktop) && index < desktopCount;
}

bool DesktopModel::takesIconify(std::uint32_t window) const {
  return windowManager && client(window);
}

bool DesktopModel::takesClose(std::uint32_t window) const {
  const auto* found = windowManager ? client(window) : nullptr;
  return found && found->deleteWindow;
}

std::vector<const DesktopClient*> DesktopModel::topFirst() const {
  std::vector<const DesktopClient*> result;
  // Stacking 1, 2, 9 with clients 1, 2, 3 gives 2, 1, 3: 9 is no client, and a repeated id is
  // listed once.
  std::unordered_set<std::uint32_t> seen;
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const auto* found = client(*it);
    if (found && seen.insert(*it).second) result.push_back(found);
  }
  for (const auto& c : clients) {
    if (seen.insert(c.window).second) result.push_back(&c);
  }
  return result;
}

}  // namespace tessaranth
