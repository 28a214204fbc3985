/*
 * Narrows the stacked clients down to one process, then either describes them for a peer or
 * activates one of them. Both list and raise number windows through elements, which is why an
 * index from one can be used in the other. The pointers that elements returns reach into the
 * model, so the model must outlive them.
 */
#include "services/app_windows.h"

#include "wire/printable.h"

namespace tessaranth {

namespace {

bool titled(const DesktopClient& client, const std::string& title) {
  return printable(client.title, kWholeText) == title;
}

}  // namespace

std::vector<const DesktopClient*> AppWindows::elements(const DesktopModel& model,
                                                       std::int32_t pid) {
  std::vector<const DesktopClient*> result;
  for (const DesktopClient* client : model.topFirst()) {
    if (client->pid == pid) result.push_back(client);
  }
  return result;
}

std::vector<AppWindowInfo> AppWindows::list(const DesktopModel& model, std::int32_t pid) {
  std::vector<AppWindowInfo> result;
  const auto windows = elements(model, pid);
  for (std::size_t i = 0; i < windows.size() && result.size() < kMaxListed; ++i) {
    const DesktopClient& client = *windows[i];
    if (client.type != WindowType::normal && client.type != WindowType::dialog) continue;
    // i also counts the skipped types: a normal window, a dock and a dialog yield indexes 0 and 2.
    result.push_back({static_cast<std::int64_t>(i), client.title, client.states.hidden});
  }
  return result;
}

bool AppWindows::raise(DesktopLayer& layer, std::int32_t pid, std::int64_t index,
                       const std::optional<std::string>& title) {
  const auto model = layer.model();
  const auto windows = elements(*model, pid);
  const DesktopClient* target = nullptr;
  if (index >= 0 && static_cast<std::uint64_t>(index) < windows.size()) {
    const DesktopClient* at = windows[static_cast<std::size_t>(index)];
    if (!title || titled(*at, *title)) target = at;
  }
  // A stale index falls back to the title; without a title, an index out of range ends in false.
  if (!target && title) {
    for (const DesktopClient* client : windows) {
      if (titled(*client, *title)) {
        target = client;
        break;
      }
    }
  }
  return target && layer.activate(target->window);
}

}  // namespace tessaranth
