/*
 * Groups the desktop layer's windows by owning process and publishes them as an immutable
 * snapshot, with events for what changed. The layer's notices and one initial call run refresh()
 * on the worker queue, where it builds a new snapshot, compares it with the published one, swaps
 * it in and queues the events to observers. Callers share the snapshot and observers under the
 * mutex; the identity cache, the entries and the loaded flag have no lock, so the queue must run
 * one call at a time.
 */
#include "platform/desktop_workspace.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/app_entries.h"
#include "platform/key_file.h"

namespace tessaranth {

const WorkspaceApp* WorkspaceSnapshot::app(std::int32_t pid) const {
  auto it = std::find_if(apps.begin(), apps.end(),
                         [pid](const WorkspaceApp& app) { return app.pid == pid; });
  return it == apps.end() ? nullptr : &*it;
}

DesktopWorkspace::Sources DesktopWorkspace::Sources::system() {
  return Sources{ProcFolder(), ApplicationFolders::fromEnvironment(),
                 KeyFile::localeVariants(KeyFile::messagesLocale()),
                 static_cast<std::int32_t>(::getpid())};
}

struct DesktopWorkspace::State {
  std::shared_ptr<DesktopLayer> layer;
  std::shared_ptr<Executor> queue;
  // Stays like this when X is unavailable: without a layer no refresh ever reads it.
  Sources sources{ProcFolder(), ApplicationFolders({}), {}, 0};

  std::mutex mutex;  // guards `published` and `observers`
  // Starts as an empty snapshot, not null, so that snapshot() and the first comparison in
  // refresh() have one to use.
  std::shared_ptr<const WorkspaceSnapshot> published = std::make_shared<WorkspaceSnapshot>();
  std::map<Token, std::pair<Executor*, Observer>> observers;
  Token lastToken = 0;

  // On the queue.
  struct Known {
    AppIdentity identity;
    std::string executable;
  };
  std::map<std::pair<std::int32_t, std::uint64_t>, Known> known;  // by pid and start time
  AppEntries entries;
  std::optional<MonoTime> entriesReadAt;
  bool loaded = false;

  // Called only for a process missing from `known`, so an unchanged set of apps reads no folders
  // however old the entries are. A reading 19 seconds old is used again; at 20 it is replaced.
  // Identities already in `known` are not worked out anew.
  const AppEntries& freshEntries() {
    const auto now = queue->clock().now();
    if (!entriesReadAt || now - *entriesReadAt >= kEntriesMaxAge) {
      entries = AppEntries::read(sources.folders, sources.locales);
      entriesReadAt = now;
    }
    return entries;
  }

  void refresh() {
    const auto model = layer->model();
    auto next = std::make_shared<WorkspaceSnapshot>();
    next->desktop = model;
    next->windowManager = model->windowManager;

    // Holds positions, not pointers, because apps may reallocate as it grows. Clients with pids 7,
    // 9, 7 give two apps, 7 with two windows and then 9.
    std::map<std::int32_t, std::size_t> index;
    for (const auto& client : model->clients) {
      if (!client.pid || *client.pid == sources.ownPid) continue;
      auto [it, added] = index.emplace(*client.pid, next->apps.size());
      if (added) {
        next->apps.emplace_back();
        next->apps.back().pid = *client.pid;
      }
      auto& app = next->apps[it->second];
      app.windows.push_back(client.window);
      // One regular window is enough to make the whole process regular.
      app.regular = app.regular || client.makesRegular();
      // The first class that is not empty wins; later windows do not replace it.
      if (app.wmClass == WmClass{}) app.wmClass = client.wmClass;
    }

    std::set<std::pair<std::int32_t, std::uint64_t>> present;
    for (auto& app : next->apps) {
      // A process may end before it is read here; its app then stays in the list with the default
      // start time, which also becomes part of its key.
      if (auto stat = sources.proc.stat(app.pid)) {
        app.startTime = stat->starttime;
        app.comm = stat->comm;
      }
      const auto key = std::make_pair(app.pid, app.startTime);
      present.insert(key);
      auto it = known.find(key);
      if (it == known.end()) {
        Known fresh;
        fresh.executable = sources.proc.executable(app.pid).value_or("");
        fresh.identity = AppIdentity::of(AppClues{app.pid, app.wmClass, fresh.executable, app.comm},
                                         freshEntries());
        it = known.emplace(key, std::move(fresh)).first;
      }
      app.executable = it->second.executable;
      app.identity = it->second.identity;
    }
    // Keeps the cache no larger than the current set of apps. A process that loses its last window
    // is forgotten, and is identified again if it shows another.
    std::erase_if(known, [&present](const auto& item) { return !present.count(item.first); });

    if (model->activeWindow) {
      const auto* active = model->client(*model->activeWindow);
      // The front stays empty while this process's own window, or one without a pid, is active.
      if (active && active->pid && *active->pid != sources.ownPid) next->front = active->pid;
    }

    std::vector<WorkspaceEvent> events;
    std::shared_ptr<const WorkspaceSnapshot> before;
    {
      std::lock_guard lock(mutex);
      // Only refresh() replaces the published snapshot, so this copy is still the latest one when
      // the lock is taken again below, and readers need not wait during the comparison.
      before = published;
    }
    // What was there at the first read, or when a window manager comes back, did not just happen;
    // an observer that listed the apps before is still told to list them again.
    if (loaded && before->windowManager && next->windowManager) {
      events = changes(*before, *next);
    } else if (next->windowManager != before->windowManager || next->apps != before->apps ||
               next->front != before->front) {
      events.push_back({WorkspaceEvent::Kind::reloaded, 0});
    }
    // Set after the choice above and never cleared; a later absence of the window manager is
    // caught by the windowManager tests instead.
    loaded = loaded || model->windowManager;

    // Queued under the lock: once unobserve() or the destructor has taken it, nothing more is
    // queued for that observer, whose queue may go right after. Observers' executors only queue
    // the call; none runs it inline.
    std::lock_guard lock(mutex);
    // Swapped in before any event is queued, so an observer that asks for the snapshot on an event
    // gets this one or a newer one.
    published = next;
    for (const auto& event : events) {
      for (const auto& [token, target] : observers) {
        // The call carries its own copy of the observer, as the map entry may be erased before it
        // runs.
        target.first->async([observer = target.second, event] { observer(event); });
      }
    }
  }

  // Ended apps come first, then new ones, then the front, so a launch is told before its
  // activation. From pids 5 and 6 with 5 in front to 6 and 8 with 8 in front: terminated 5,
  // launched 8, activated 8. Losing the front gives no event.
  static std::vector<WorkspaceEvent> changes(const WorkspaceSnapshot& before,
                                             const WorkspaceSnapshot& after) {
    std::vector<WorkspaceEvent> events;
    for (const auto& app : before.apps) {
      if (!after.app(app.pid)) events.push_back({WorkspaceEvent::Kind::terminated, app.pid});
    }
    for (const auto& app : after.apps) {
      if (!before.app(app.pid)) events.push_back({WorkspaceEvent::Kind::launched, app.pid});
    }
    if (after.front && after.front != before.front) {
      events.push_back({WorkspaceEvent::Kind::activated, *after.front});
    }
    // Both snapshots have a model here: refresh() calls this only once loaded, so `before` is not
    // the initial empty snapshot.
    if (after.desktop->currentDesktop != before.desktop->currentDesktop) {
      events.push_back({WorkspaceEvent::Kind::desktopChanged, 0});
    }
    return events;
  }
};

DesktopWorkspace::DesktopWorkspace(std::shared_ptr<DesktopLayer> layer,
                                   std::shared_ptr<Executor> queue, Sources sources)
    : state_(std::make_shared<State>()) {
  // Filled in before observe(), since a refresh may start on the queue as soon as the layer knows
  // of it.
  state_->layer = std::move(layer);
  state_->queue = std::move(queue);
  state_->sources = std::move(sources);
  // The state owns the layer and the layer keeps the callback, so a strong capture would be a
  // cycle that keeps both alive.
  std::weak_ptr<State> weak = state_;
  layerToken_ = state_->layer->observe(*state_->queue, [weak] {
    if (auto state = weak.lock()) state->refresh();
  });
  // The layer may have read the server before this observer came.
  state_->queue->async([weak] {
    if (auto state = weak.lock()) state->refresh();
  });
}

// Layer and queue stay null, so desktop() answers null, and the destructor has to test the layer
// first.
DesktopWorkspace::DesktopWorkspace(XUnavailable why)
    : state_(std::make_shared<State>()), unavailable_(std::move(why)) {}

DesktopWorkspace::~DesktopWorkspace() {
  if (state_->layer) state_->layer->unobserve(layerToken_);
  // A refresh running on the queue meanwhile keeps the state; it tells no one any more.
  std::lock_guard lock(state_->mutex);
  state_->observers.clear();
}

std::optional<XUnavailable> DesktopWorkspace::unavailable() const { return unavailable_; }

std::shared_ptr<const WorkspaceSnapshot> DesktopWorkspace::snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->published;
}

// The queue is kept as a bare pointer and must live until unobserve() or the destructor has
// returned. Nothing is sent for the present state; that comes from snapshot().
Workspace::Token DesktopWorkspace::observe(Executor& queue, Observer observer) {
  std::lock_guard lock(state_->mutex);
  state_->observers.emplace(++state_->lastToken, std::make_pair(&queue, std::move(observer)));
  return state_->lastToken;
}

// A call already queued still runs after this. An unknown token changes nothing.
void DesktopWorkspace::unobserve(Token token) {
  std::lock_guard lock(state_->mutex);
  state_->observers.erase(token);
}

std::shared_ptr<DesktopLayer> DesktopWorkspace::desktop() const { return state_->layer; }

}  // namespace tessaranth
