/*
 * Tells subscribed peers which apps run and which windows the front app has, and routes their app
 * and window requests. Requests and workspace events arrive on the main queue, where the
 * subscribers, the activation order and the icon keys are changed; reading window lists and
 * stacking happens on the work queue, and the results hop back. An event updates the activation
 * order and restarts a short delay, after which one refresh builds the list and sends it to the
 * peers whose last payload differs. Instances come from make, which finishes construction before
 * it starts observing.
 */
#include "services/apps_service.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "services/app_order.h"
#include "services/app_windows.h"
#include "session/session.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

// A range test on the wire bytes: it holds only while no other kind of request has a byte between
// windowsSubscribe and windowPeek.
bool isWindowRequest(MsgType type) {
  return byteOf(type) >= byteOf(MsgType::windowsSubscribe) &&
         byteOf(type) <= byteOf(MsgType::windowPeek);
}

// DOCK, DESKTOP and NOTIFICATION windows float above or below the ordinary ones; every other
// client is in the normal layer.
bool normalLayer(const DesktopClient& client) {
  return client.type != WindowType::dock && client.type != WindowType::desktop &&
         client.type != WindowType::notification;
}

std::string appName(const WorkspaceApp& app) {
  return app.identity.name.empty() ? std::string("App") : app.identity.name;
}

std::shared_ptr<AppIcons> iconsOrUndrawable(std::shared_ptr<AppIcons> icons,
                                            const std::shared_ptr<Executor>& work) {
  if (icons) return icons;
  return AppIcons::make(work, [](const std::string&) { return std::optional<Bytes>(); });
}

}  // namespace

std::shared_ptr<AppsService> AppsService::make(Dependencies dependencies) {
  if (!dependencies.main || !dependencies.work || !dependencies.workspace) {
    throw std::invalid_argument("AppsService needs its main and work queues and a workspace");
  }
  // Taken out first, because the next line moves the whole of dependencies into the constructor.
  auto makeActions = std::move(dependencies.makeActions);
  auto service = std::make_shared<AppsService>(Token{}, std::move(dependencies));
  // Made once the service is whole, so that the actions may keep it weakly.
  if (makeActions) service->actions_ = makeActions(*service);
  // Must come after make_shared: start uses weak_from_this, which gives an empty pointer until a
  // shared_ptr owns the object.
  service->start();
  return service;
}

// Members are initialised in the order the class declares them, so work_ has to be declared before
// icons_, whose initialiser reads it. By then dependencies.work has been moved from and can't be
// used instead.
AppsService::AppsService(Token, Dependencies dependencies)
    : main_(std::move(dependencies.main)),
      work_(std::move(dependencies.work)),
      workspace_(std::move(dependencies.workspace)),
      input_(std::move(dependencies.input)),
      icons_(iconsOrUndrawable(std::move(dependencies.icons), work_)),
      installed_(std::move(dependencies.installed)),
      makeWindows_(std::move(dependencies.makeWindows)) {}

AppsService::~AppsService() {
  pending_.cancel();
  // observer_ is empty when start never got as far as observing.
  if (observer_) workspace_->unobserve(*observer_);
}

void AppsService::start() {
  std::weak_ptr<AppsService> weak = weak_from_this();
  // An unavailable workspace is only logged; the service still starts and answers requests.
  if (auto why = workspace_->unavailable()) {
    Log::info("apps: no running apps or windows: " + why->message());
  }
  seedOrder();
  // The callback holds the service weakly, so the observation doesn't keep it alive and an event
  // that arrives after its end does nothing.
  observer_ = workspace_->observe(*main_, [weak](const WorkspaceEvent& event) {
    if (auto self = weak.lock()) self->workspaceChanged(event);
  });
  // An empty variable counts as unset.
  if (const char* path = std::getenv("TESSARANTH_APPS_CMDS"); path && *path) {
    debugSource_ = AppsTestCommands::listen(path, main_, [weak](const std::string& name) {
      if (auto self = weak.lock()) self->debugSeen(name);
    });
  }
}

void AppsService::seedOrder() {
  auto layer = workspace_->desktop();
  if (!layer) return;
  std::weak_ptr<AppsService> weak = weak_from_this();
  // The stacking is read on the work queue, but recent_ is touched only after the hop back to the
  // main queue. The layer is captured strongly because the workspace may have moved on by then.
  work_->async([weak, layer, main = main_] {
    auto order = windowOrder(*layer);
    main->async([weak, order = std::move(order)] {
      auto self = weak.lock();
      if (!self) return;
      // Activations seen meanwhile are newer than the stacking this was read from.
      for (std::int32_t pid : order) {
        // Only pids not yet known are appended: with recent_ {7} and a stacking of {5, 7, 3} the
        // result is {7, 5, 3}. This also makes seeding again after a reload harmless to the order
        // already learned.
        if (std::find(self->recent_.begin(), self->recent_.end(), pid) == self->recent_.end()) {
          self->recent_.push_back(pid);
        }
      }
    });
  });
}

void AppsService::debugSeen(const std::string& name) {
  const auto snapshot = workspace_->snapshot();
  for (const auto& app : snapshot->apps) {
    if (app.identity.name != name) continue;
    Log::info("apps: (test) synthetic activation of " + printable(name) + ", this process only");
    // Takes the same path as a real activation, so the order and the refresh behave alike; only
    // the first app with this name is used.
    workspaceChanged(WorkspaceEvent{WorkspaceEvent::Kind::activated, app.pid});
    return;
  }
}

// ---- Requests ----

void AppsService::handle(const std::shared_ptr<Session>& session, MsgType type, ByteView payload) {
  request(session, type, payload);
}

void AppsService::remove(const std::shared_ptr<Session>& session) {
  if (session) remove(static_cast<const ServiceLink&>(*session));
}

void AppsService::setLinked(bool linked) {
  if (windows_) windows_->setLinked(linked);
}

void AppsService::request(const std::shared_ptr<ServiceLink>& link, MsgType type,
                          ByteView payload) {
  if (!link) return;
  // Held strongly until the hop ran, so a request is never lost to the service going.
  main_->async([self = shared_from_this(), link, type, object = jsonObject(payload)] {
    if (isWindowRequest(type)) {
      self->windowRequest(link, type, object);
    } else {
      self->received(link, type, object);
    }
  });
}

void AppsService::remove(const ServiceLink& link) {
  subscribers_.erase(link.id);
  if (windows_) windows_->remove(link);
}

void AppsService::windowRequest(const std::shared_ptr<ServiceLink>& link, MsgType type,
                                const JsonValue& object) {
  // The windows service is made on the first window request, so a peer that never asks for windows
  // never causes it to exist.
  if (!windows_ && makeWindows_) windows_ = makeWindows_(*this);
  if (!windows_) {
    Log::debug(
        [&] { return "apps: no windows service; " + std::string(msgTypeName(type)) + " dropped"; });
    return;
  }
  windows_->handle(link, type, object);
}

void AppsService::received(const std::shared_ptr<ServiceLink>& link, MsgType type,
                           const JsonValue& object) {
  switch (type) {
    case MsgType::appsSubscribe:
      subscribe(link, object);
      return;
    case MsgType::appsUnsubscribe:
      // erase returns how many entries went, so a peer that wasn't subscribed leaves no log line.
      if (subscribers_.erase(link->id) > 0) {
        lines_.info(unsubscribedLine, "apps: " + link->remote + " unsubscribed");
      }
      return;
    case MsgType::appsInstalledGet:
      if (installed_) {
        installed_->sendInstalled(link);
      } else {
        Log::debug("apps: no installed-app list; appsInstalledGet dropped");
      }
      return;
    case MsgType::appIconsGet: {
      // Only a subscription remembers what was asked, so that its pushes skip those keys.
      auto found = subscribers_.find(link->id);
      icons_->request(object, link, found != subscribers_.end() ? &found->second.known : nullptr);
      return;
    }
    // All six actions share one request form; fields that are missing or of the wrong type arrive
    // as absent, and it is up to the actions to deal with that.
    case MsgType::appActivate:
    case MsgType::appOpen:
    case MsgType::appHide:
    case MsgType::appQuit:
    case MsgType::appNewWindow:
    case MsgType::appWindowRaise:
      if (actions_) {
        actions_->act(link, type, AppRequest::fromJson(object));
      } else {
        Log::debug(
            [&] { return "apps: no app actions; " + std::string(msgTypeName(type)) + " dropped"; });
      }
      return;
    default:
      return;
  }
}

void AppsService::subscribe(const std::shared_ptr<ServiceLink>& link, const JsonValue& object) {
  AppsSubscription subscription = AppsSubscription::fromJson(object);
  // Counted before the set is moved away below.
  const std::size_t held = subscription.have.size();
  Subscriber& subscriber = subscribers_[link->id];
  subscriber.link = link;
  // A second subscribe asks for everything again, and what it says the peer holds replaces what
  // the last one said: the peer may have dropped icons since, and what it kept announcing
  // would otherwise pile up for as long as it stays.
  subscriber.known.replace(std::move(subscription.have));
  // With no last payload, the comparisons in refresh and pushWindows find a difference, so this
  // peer is sent both lists even if nothing changed.
  subscriber.lastRunning.reset();
  subscriber.lastWindows.reset();
  lines_.info(subscribedLine,
              "apps: " + link->remote + " subscribed (has " + std::to_string(held) + " icons)");
  // Runs at once, without the delay. The windows are forced because the front app may be the same
  // as at the last pass, which would otherwise skip them; other subscribers with unchanged
  // payloads get nothing.
  refresh(true);
}

// The pointer leads into subscribers_ and is dead once that entry is erased, so it should not be
// kept across passes.
const AppsService::Subscriber* AppsService::subscriber(const std::string& id) const {
  const auto found = subscribers_.find(id);
  return found == subscribers_.end() ? nullptr : &found->second;
}

// ---- Workspace changes and the debounced refresh ----

void AppsService::workspaceChanged(const WorkspaceEvent& event) {
  switch (event.kind) {
    case WorkspaceEvent::Kind::activated:
      // Pid 0 stands for no process here and must not enter the order.
      if (event.pid != 0) recent_ = AppOrder::touched(recent_, event.pid, kRecentMax);
      break;
    case WorkspaceEvent::Kind::terminated:
      recent_.erase(std::remove(recent_.begin(), recent_.end(), event.pid), recent_.end());
      // A later process with the same pid is another app.
      iconKeys_.erase(event.pid);
      break;
    case WorkspaceEvent::Kind::reloaded:
      // The desktop may not have been read when the order was first seeded.
      seedOrder();
      break;
    case WorkspaceEvent::Kind::launched:
    case WorkspaceEvent::Kind::desktopChanged:
      break;
  }
  // The order above is kept up even with nobody subscribed, so the first list a new peer gets is
  // already sorted by past activations.
  if (subscribers_.empty()) return;
  // Only the first change of a burst sets the time, so the logged age covers the whole wait.
  if (!changedAt_) changedAt_ = main_->clock().now();
  scheduleRefresh(kRefreshDelay, false);
  if (event.kind == WorkspaceEvent::Kind::launched) {
    std::weak_ptr<AppsService> weak = weak_from_this();
    // A launch gets a second refresh once the app has had time to settle. This timer is not held
    // in pending_, so later events can't cancel it.
    main_->after(kLaunchSettle, [weak] {
      if (auto self = weak.lock()) self->scheduleRefresh(kRefreshDelay, false);
    });
  }
}

void AppsService::scheduleRefresh(Duration after, bool windows) {
  // Each call restarts the wait, so a burst of events ends in one pass after the last of them.
  pending_.cancel();
  // The flag outlives the cancelled timer: a call with true followed by one with false still ends
  // in refresh(true).
  pendingWindows_ = pendingWindows_ || windows;
  std::weak_ptr<AppsService> weak = weak_from_this();
  pending_ = main_->after(after, [weak] {
    auto self = weak.lock();
    if (!self) return;
    const bool windows = self->pendingWindows_;
    // Cleared before the pass, so that a demand made during it counts for the next one.
    self->pendingWindows_ = false;
    self->refresh(windows);
  });
}

// ---- The refresh pass ----

std::vector<RunningAppInfo> AppsService::snapshot() {
  // Held for the whole method, because apps stores pointers into it.
  const auto now = workspace_->snapshot();
  std::vector<const WorkspaceApp*> apps;
  for (const auto& app : now->apps) {
    if (app.regular) apps.push_back(&app);
  }
  apps = AppOrder::sorted(
      std::move(apps), [](const WorkspaceApp* app) { return app->pid; },
      [](const WorkspaceApp* app) -> std::optional<std::uint64_t> {
        // Start times in ticks after boot order the launches; 0 means unreadable.
        if (app->startTime == 0) return std::nullopt;
        return app->startTime;
      },
      now->front, recent_);

  std::vector<RunningAppInfo> result;
  std::vector<std::pair<std::string, std::string>> paths;
  for (const WorkspaceApp* app : apps) {
    // The first key seen for a pid stays until the process terminates, even if its identity
    // changes later. An app without an icon key gets one from its pid, such as "pid:412".
    auto [entry, fresh] = iconKeys_.try_emplace(app->pid);
    if (fresh) {
      // Kept in the form the messages carry, which is the form a peer names it by.
      entry->second = printable(
          app->identity.iconKey.empty() ? "pid:" + std::to_string(app->pid) : app->identity.iconKey,
          kWholeText);
    }
    if (!app->identity.path.empty()) paths.emplace_back(entry->second, app->identity.path);
    result.push_back({app->identity.bundleId, appName(*app), app->pid, now->front == app->pid,
                      app->hidden, entry->second});
  }
  // Queued before the pass queues its icon sends on the same queue, so they find these paths.
  icons_->mergePaths(std::move(paths));
  return result;
}

void AppsService::refresh(bool windows) {
  if (subscribers_.empty()) return;
  const auto apps = snapshot();
  // Encoded once and compared as bytes, so any visible difference, the order included, counts as a
  // change.
  const Bytes payload = AppsMsg::running(apps);
  std::vector<std::string> keys;
  keys.reserve(apps.size());
  for (const auto& app : apps) keys.push_back(app.iconKey);
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    Subscriber& subscriber = it->second;
    auto link = subscriber.link.lock();
    if (!link) {
      // erase returns the next entry, so the loop must not advance again.
      it = subscribers_.erase(it);
      continue;
    }
    if (subscriber.lastRunning != payload) {
      link->sendAsync(MsgType::appsRunning, payload);
      subscriber.lastRunning = payload;
      if (Log::verbose()) {
        auto front = std::find_if(apps.begin(), apps.end(),
                                  [](const RunningAppInfo& app) { return app.active; });
        std::string age;
        if (changedAt_) {
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              main_->clock().now() - *changedAt_)
                              .count();
          age = " " + std::to_string(ms) + " ms after the change";
        }
        listLines_.info(0, "apps: sent " + std::to_string(apps.size()) + " running, front " +
                               (front == apps.end() ? std::string("-") : printable(front->name)) +
                               age);
      }
    }
    // Called even when the list was unchanged, since a peer can have the current list and still
    // lack icons; known tells which ones it has.
    icons_->push(subscriber.known, keys, link);
    ++it;
  }
  // The next event starts a new measurement.
  changedAt_.reset();

  auto front =
      std::find_if(apps.begin(), apps.end(), [](const RunningAppInfo& app) { return app.active; });
  if (front != apps.end()) {
    // An unforced pass reads windows only when the front app changed: pid 10 after 10 does
    // nothing, 12 after 10 reads again.
    if (windows || lastFront_ != front->pid) {
      lastFront_ = front->pid;
      refreshWindows();
    }
  } else if (windows || lastFront_) {
    // Losing the front app sends the empty list once; after the reset, later unforced passes
    // without a front app skip this branch.
    lastFront_.reset();
    refreshWindows();
  }
}

void AppsService::refreshWindows() {
  const auto now = workspace_->snapshot();
  // The front pid may belong to no app in the snapshot, and then it is treated like having no
  // front app.
  const WorkspaceApp* front = now->front ? now->app(*now->front) : nullptr;
  if (!front || !front->regular) {
    // Pid 0 with empty names and no windows tells the peer that no regular app is in front.
    pushWindows(AppsMsg::windows(0, "", "", {}));
    return;
  }
  const std::int32_t pid = front->pid;
  std::string bundleId = front->identity.bundleId;
  std::string name = appName(*front);
  // Without a window manager no app's windows can be read.
  if (!now->windowManager) {
    pushWindows(AppsMsg::windows(pid, bundleId, name, {}));
    return;
  }
  // The work queue is serial and each list goes back to the main queue in turn, so lists are
  // pushed in the order the passes asked for them.
  work_->async([weak = weak_from_this(), workspace = workspace_, main = main_, pid,
                bundleId = std::move(bundleId), name = std::move(name)] {
    // Reads a new snapshot, so the windows can be newer than the pass that asked. The temporary
    // snapshot lasts until the end of this statement, and the list holds copies, so nothing points
    // into it afterwards.
    Bytes payload = AppsMsg::windows(pid, bundleId, name,
                                     AppWindows::list(*workspace->snapshot()->desktop, pid));
    main->async([weak, payload = std::move(payload)] {
      if (auto self = weak.lock()) self->pushWindows(payload);
    });
  });
}

void AppsService::pushWindows(const Bytes& payload) {
  for (auto& [id, subscriber] : subscribers_) {
    // A gone peer is dropped by the next pass, not here.
    auto link = subscriber.link.lock();
    // An identical list is not sent twice, for example when a forced pass for one new subscriber
    // reaches the others.
    if (!link || subscriber.lastWindows == payload) continue;
    link->sendAsync(MsgType::appWindows, payload);
    subscriber.lastWindows = payload;
  }
}

// ---- Icons ----

void AppsService::noteIcon(std::string key, std::string path) {
  icons_->noteIcon(std::move(key), std::move(path));
}

// ---- Window order ----

std::vector<std::int32_t> AppsService::windowOrder(DesktopLayer& layer) {
  // Keeps the model alive while clients holds pointers into it.
  const auto model = layer.model();
  std::vector<const DesktopClient*> clients;
  std::vector<std::uint32_t> ids;
  for (const DesktopClient* client : model->topFirst()) {
    if (!client->pid || !normalLayer(*client)) continue;
    clients.push_back(client);
    // ids and clients grow together, so index i means the same window in both, and in places
    // below.
    ids.push_back(client->window);
  }
  const auto places = layer.places(ids);
  std::vector<std::int32_t> order;
  std::unordered_set<std::int32_t> seen;
  // Bounded by both sizes, in case fewer places come back than were asked for.
  for (std::size_t i = 0; i < clients.size() && i < places.size(); ++i) {
    if (!places[i] || !places[i]->viewable) continue;
    // An app ranks by its topmost viewable window: owners 5, 7, 5 from the top give {5, 7}. One
    // without a viewable window is left out.
    if (seen.insert(*clients[i]->pid).second) order.push_back(*clients[i]->pid);
  }
  return order;
}

}  // namespace tessaranth
