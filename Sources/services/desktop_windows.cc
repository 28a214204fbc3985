/*
 * Turns the desktop layer's model into window lists and into a change hash. read() and signature()
 * both take one model, collect clients and their ids in step, ask for the places in one call and
 * then walk the results by index. read() keeps the windows of accepted processes with their facts,
 * while signature() only hashes what is viewable. The model is held for the whole call because the
 * collected clients are pointers into it.
 */
#include "services/desktop_windows.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaranth {

namespace {

// 64-bit FNV-1a over the bytes fed in.
class Fnv {
 public:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash_ ^= p[i];
      hash_ *= 1099511628211ULL;
    }
  }
  template <typename T>
  void value(T v) {
    // Feeds the value's bytes as they lie in memory, so T must be a type without padding, and
    // hashes compare only between machines of the same byte order.
    bytes(&v, sizeof v);
  }
  // With its length first, so that no two titles feed the same bytes.
  void text(std::string_view s) {
    value<std::uint64_t>(s.size());
    bytes(s.data(), s.size());
  }
  std::uint64_t hash() const { return hash_; }

 private:
  std::uint64_t hash_ = 14695981039346656037ULL;
};

Rect rectOf(const XWindowFrame& frame) {
  return {double(frame.x), double(frame.y), double(frame.width), double(frame.height)};
}

}  // namespace

std::int64_t DesktopWindows::layerOf(WindowType type) {
  switch (type) {
    case WindowType::dock:
    case WindowType::notification:
      return kAboveLayer;
    case WindowType::desktop:
      return kBelowLayer;
    default:
      return 0;
  }
}

bool DesktopWindows::onScreen(const DesktopModel& model, const DesktopClient& client,
                              const WindowPlace& place) {
  if (!place.viewable || client.states.hidden) return false;
  // Without a current desktop in the model the desktop test falls away, and being viewable and not
  // hidden is enough.
  return !model.currentDesktop || client.onDesktop(model.currentDesktop);
}

WindowList::Sources DesktopWindows::read(DesktopLayer& layer,
                                         const std::function<bool(std::int32_t pid)>& wanted) {
  WindowList::Sources sources;
  const auto model = layer.model();
  if (!model->windowManager) return sources;

  std::vector<const DesktopClient*> clients;
  std::vector<std::uint32_t> ids;
  for (const DesktopClient* client : model->topFirst()) {
    if (!client->pid || layerOf(client->type) != 0 || !wanted(*client->pid)) continue;
    clients.push_back(client);
    ids.push_back(client->window);
  }
  const auto places = layer.places(ids);

  std::map<std::uint32_t, bool> inView;
  for (std::size_t i = 0; i < clients.size() && i < places.size(); ++i) {
    if (!places[i]) continue;  // gone meanwhile
    const DesktopClient& client = *clients[i];
    const bool shown = onScreen(*model, client, *places[i]);
    sources.raw.push_back({client.window, *client.pid, client.title, rectOf(places[i]->frame),
                           layerOf(client.type), shown});
    sources.facts[client.window] = {
        client.type == WindowType::normal || client.type == WindowType::dialog, client.title,
        client.states.hidden};
    // Records viewable alone, not shown: the order built below leaves the desktop and the hidden
    // state out of account.
    inView[client.window] = places[i]->viewable;
  }
  // Walked backwards, a stacking of 5, 7, 9 gives 9, 7, 5; windows that were filtered out or are
  // gone have no entry in inView and drop out here.
  for (auto it = model->stacking.rbegin(); it != model->stacking.rend(); ++it) {
    auto found = inView.find(*it);
    if (found != inView.end() && found->second) sources.zOrder.push_back(*it);
  }
  if (model->activeWindow) {
    // The active window does not pass through wanted or the layer test, so it can belong to a
    // process with no window in raw.
    if (const DesktopClient* active = model->client(*model->activeWindow); active && active->pid) {
      sources.active = WindowList::Sources::Active{active->window, *active->pid};
    }
  }
  return sources;
}

std::uint64_t DesktopWindows::signature(DesktopLayer& layer) {
  const auto model = layer.model();
  Fnv fnv;
  // Without a window manager the hash is the start value, the same as with no app window in view.
  if (!model->windowManager) return fnv.hash();
  std::vector<const DesktopClient*> clients;
  std::vector<std::uint32_t> ids;
  for (auto it = model->stacking.rbegin(); it != model->stacking.rend(); ++it) {
    const DesktopClient* client = model->client(*it);
    if (!client || layerOf(client->type) != 0) continue;
    clients.push_back(client);
    ids.push_back(client->window);
  }
  const auto places = layer.places(ids);
  for (std::size_t i = 0; i < clients.size() && i < places.size(); ++i) {
    if (!places[i] || !places[i]->viewable) continue;
    fnv.value(clients[i]->window);
    fnv.text(clients[i]->title);
    fnv.value(places[i]->frame.x);
    fnv.value(places[i]->frame.y);
    fnv.value(places[i]->frame.width);
    fnv.value(places[i]->frame.height);
  }
  return fnv.hash();
}

}  // namespace tessaranth
