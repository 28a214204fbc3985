/*
 * Keeps subscribed peers supplied with the window list and window pictures. Requests arrive on the
 * main queue, and most hop to the windows queue, where the subscribers, the list and the picture
 * tables are used without locks. A list pass hops to the main queue for a workspace snapshot and
 * back to build, schedule and send. The first subscription starts a timer whose ticks drive
 * delayed refreshes, the poll for changes, captures and sending; when the last subscriber goes, it
 * is cancelled. Requests hold the service strongly until they ran, timers and list passes only
 * weakly.
 */
#include "services/windows_service.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "services/desktop_windows.h"
#include "session/session.h"
#include "wire/log.h"

namespace tessaranth {

namespace {

double millis(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

// ---- Creation ----

std::shared_ptr<WindowsService> WindowsService::make(Dependencies dependencies) {
  // These three are used without a null check from here on, the workspace already in the
  // constructor.
  if (!dependencies.main || !dependencies.queue || !dependencies.workspace) {
    throw std::invalid_argument("WindowsService needs its main and windows queues and a workspace");
  }
  // Two steps, because start() takes weak_from_this(), which is empty until a shared_ptr owns the
  // object; called from the constructor, it would give the observer a pointer that never locks.
  auto service = std::make_shared<WindowsService>(Token{}, std::move(dependencies));
  service->start();
  return service;
}

// Members are initialized in the order of their declaration, so frames_ has to be declared before
// capture_ and workspace_ before desktops_, which read them here. Without frames the capture
// dependency is dropped as well. An ownPid of 0 stands for this process.
WindowsService::WindowsService(Token, Dependencies dependencies)
    : main_(std::move(dependencies.main)),
      queue_(std::move(dependencies.queue)),
      workspace_(std::move(dependencies.workspace)),
      outputs_(std::move(dependencies.outputs)),
      noPictures_(std::move(dependencies.noPictures)),
      noteIcon_(std::move(dependencies.noteIcon)),
      ownPid_(dependencies.ownPid != 0 ? dependencies.ownPid
                                       : static_cast<std::int32_t>(::getpid())),
      testPid_(dependencies.testPid),
      frames_(std::move(dependencies.frames)),
      capture_(frames_ ? std::move(dependencies.capture) : nullptr),
      makeStream_(std::move(dependencies.streams)),
      actions_(std::move(dependencies.actions)),
      locator_(std::move(dependencies.locator)),
      inputDisabled_(dependencies.inputDisabled ? std::move(dependencies.inputDisabled)
                                                : [] { return Session::inputDisabled(); }),
      frameJpeg_(std::make_shared<JpegEncoder>()),
      desktops_(workspace_->desktop()) {
  stats_.since = now();
}

// A callback that still fires finds its weak pointer empty and does nothing. Cancelling and
// unobserving keeps the queue and the shared workspace, which may both live on, from carrying
// entries for a service that is gone.
WindowsService::~WindowsService() {
  timer_.cancel();
  dropCache_.cancel();
  warmWork_.cancel();
  if (observer_) workspace_->unobserve(*observer_);
}

void WindowsService::start() {
  // Neither case stops the service: without a workspace the passes run on empty sources, and
  // without pictures the list is still built and sent.
  if (auto why = workspace_->unavailable()) {
    Log::info("windows: no windows or displays: " + why->message());
  } else if (noPictures_) {
    Log::info("windows: window pictures are not available: " + *noPictures_);
  }
  std::weak_ptr<WindowsService> weak = weak_from_this();
  observer_ = workspace_->observe(*queue_, [weak](const WorkspaceEvent& event) {
    if (auto self = weak.lock()) self->workspaceChanged(event);
  });
}

std::int64_t WindowsService::pictureWidth(std::optional<std::int64_t> asked) {
  return asked ? std::clamp(*asked, kMinWidth, kMaxWidth) : kDefaultWidth;
}

// Takes an optional sign followed by decimal digits and nothing else. Spaces, a lone sign, an
// empty text or a value outside 32 bits give nothing.
std::optional<std::int32_t> WindowsService::parseTestPid(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read as a 64-bit magnitude so that -2147483648 is accepted, whose magnitude does not fit 32
  // bits. Digits too many even for 64 bits come back as an error from from_chars.
  std::int64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const std::int64_t number = negative ? -magnitude : magnitude;
  if (number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(number);
}

// ---- Requests (main queue) ----

void WindowsService::handle(const std::shared_ptr<ServiceLink>& link, MsgType type,
                            const JsonValue& request) {
  if (!link) return;
  const WindowRequest parsed = WindowRequest::fromJson(request);
  // Each hop holds the service until it ran, so a request is never lost to the service going.
  switch (type) {
    case MsgType::windowsSubscribe:
      // The width and the pairs are read before the hop, because `request` is only a reference and
      // may be gone when the queued work runs.
      queue_->async([self = shared_from_this(), link, width = pictureWidth(parsed.width),
                     have = WindowRequest::have(request)] { self->subscribe(link, width, have); });
      return;
    case MsgType::windowsUnsubscribe:
      // Takes only the two strings, since removing a subscriber does not need the link itself.
      queue_->async([self = shared_from_this(), id = link->id, remote = link->remote] {
        self->unsubscribe(id, remote, false);
      });
      return;
    case MsgType::windowGo:
    case MsgType::windowClose:
      main_->run(
          [self = shared_from_this(), link, type, parsed] { self->act(link, type, parsed); });
      return;
    case MsgType::windowPeek:
      queue_->async([self = shared_from_this(), link, parsed] { self->peek(link, parsed); });
      return;
    default:
      return;
  }
}

void WindowsService::remove(const ServiceLink& link) {
  queue_->async([self = shared_from_this(), id = link.id] { self->removeLink(id); });
}

// A linked client keeps the cached pictures alive, as it may subscribe at any time. When the last
// one goes while subscribers remain, nothing is dropped here; stop() starts the delay once they
// are gone too.
void WindowsService::setLinked(bool linked) {
  queue_->async([self = shared_from_this(), linked] {
    self->clientLinked_ = linked;
    if (linked) {
      self->dropCache_.cancel();
    } else if (self->subscribers_.empty()) {
      self->dropSoon();
    }
  });
}

// ---- Subscribers (windows queue) ----

void WindowsService::subscribe(const std::shared_ptr<ServiceLink>& link, std::int64_t width,
                               const std::vector<std::pair<std::uint32_t, std::uint32_t>>& have) {
  Subscriber subscriber;
  subscriber.link = link;
  subscriber.relayed = link->relayed;
  subscriber.width = width;
  lastWidth_ = width;
  // A subscription shows that a client is linked, whether or not setLinked() has run yet. The
  // warm-up is cancelled because this call refreshes the list itself.
  clientLinked_ = true;
  warmWork_.cancel();
  // The pictures the peer kept from an earlier subscription need not be sent again.
  for (const auto& [id, seq] : have) {
    // Only the current sequence number counts: if the table holds 5 for a window and the peer
    // names 4, nothing is noted and the picture counts as unsent.
    auto found = thumbs_.find(id);
    if (found != thumbs_.end() && found->second.seq == seq)
      subscriber.sent[id] = found->second.hash;
  }
  // Counted now, because the subscriber is moved from before the line is logged.
  const std::size_t held = subscriber.sent.size();
  // A second subscription of the same peer starts afresh.
  subscribers_[link->id] = std::move(subscriber);
  dropCache_.cancel();
  lines_.info(subscribedLine, "windows: " + link->remote + " subscribed (pictures " +
                                  std::to_string(width) + " px wide, has " + std::to_string(held) +
                                  " of them)");
  // The statistics restart together with the timer, so they cover one stretch of watching up to
  // stop(); a peer joining later leaves both alone.
  if (!timer_.isActive()) {
    stats_ = Stats{};
    stats_.since = now();
    std::weak_ptr<WindowsService> weak = weak_from_this();
    timer_ = queue_->every(kTick, [weak] {
      if (auto self = weak.lock()) self->tick();
    });
  }
  // The new subscriber has no last list to compare with, so send() gives it one even if nothing
  // changed for the others.
  refreshList();
}

void WindowsService::unsubscribe(const std::string& id, const std::string& remote, bool quiet) {
  // Nothing was erased for an unknown or already removed peer, so a repeated request neither logs
  // nor runs stop() a second time.
  if (subscribers_.erase(id) == 0) return;
  if (!quiet) lines_.info(unsubscribedLine, "windows: " + remote + " unsubscribed");
  if (subscribers_.empty()) {
    stop();
  } else {
    arrangeStreams();
  }
}

void WindowsService::removeLink(const std::string& id) {
  if (subscribers_.erase(id) == 0) return;
  if (subscribers_.empty()) {
    stop();
  } else {
    arrangeStreams();
  }
}

// ---- Events, the tick and the refresh (windows queue) ----

void WindowsService::workspaceChanged(const WorkspaceEvent& event) {
  // A desktop change matters even without subscribers, since it may start a warm-up. Other events
  // only matter while someone watches.
  if (event.kind == WorkspaceEvent::Kind::desktopChanged) {
    spaceChanged();
  } else if (!subscribers_.empty()) {
    refreshSoon(kEventDelay);
  }
}

void WindowsService::refreshSoon(Duration after) {
  const MonoTime at = now() + after;
  // The earlier time wins, so a stream of events cannot keep pushing the refresh away: with one
  // due in 100 ms, a call asking for 300 ms changes nothing. The tick carries it out, at its first
  // run at or after that time.
  if (!refreshAt_ || at < *refreshAt_) refreshAt_ = at;
}

void WindowsService::tick() {
  const MonoTime at = now();
  // Links are held weakly, so a peer that vanished without unsubscribing is noticed here. This
  // comes first, so that nothing below works for an empty audience.
  std::erase_if(subscribers_, [](const auto& entry) { return entry.second.link.expired(); });
  if (subscribers_.empty()) {
    stop();
    return;
  }
  if (refreshAt_ && at >= *refreshAt_) {
    refreshAt_.reset();
    refreshList();
  } else if (at - lastPollAt_ >= kPollInterval) {
    lastPollAt_ = at;
    const auto layer = workspace_->desktop();
    const std::uint64_t signature = layer ? DesktopWindows::signature(*layer) : 0;
    // The poll catches changes that raised no event. A different signature rebuilds at once; an
    // equal one still rebuilds when the last list is kRebuildInterval old, for what the signature
    // does not show.
    if (signature != pollSignature_ || at - lastListAt_ >= kRebuildInterval) {
      pollSignature_ = signature;
      refreshList();
    }
  }
  captureDue(at);
  sendPictures(at);
}

void WindowsService::refreshList() {
  // A pass needs someone to want it: a subscriber, a debug pass or a warm-up.
  if (subscribers_.empty() && debugPass_ <= 0 && !warming_) return;
  // One pass at a time. However many calls come while it runs, they leave a single mark, which
  // listed() turns into one more pass.
  if (listing_) {
    listAgain_ = true;
    return;
  }
  listing_ = true;
  const MonoTime started = now();
  std::weak_ptr<WindowsService> weak = weak_from_this();
  // Everything the main queue needs is captured by value and the service only weakly, so it can go
  // away in the middle of a pass; the snapshot is then discarded.
  main_->async([weak, workspace = workspace_, outputs = outputs_, queue = queue_, started] {
    auto snapshot = std::make_shared<const Snapshot>(takeSnapshot(*workspace, outputs));
    queue->async([weak, snapshot, started] {
      if (auto self = weak.lock()) self->listed(*snapshot, started);
    });
  });
}

WindowsService::Snapshot WindowsService::takeSnapshot(
    Workspace& workspace, const std::function<std::vector<XDisplayOutput>()>& outputs) {
  Snapshot snapshot;
  // Without X the list stays empty: no apps, no screens.
  if (workspace.unavailable()) return snapshot;
  const auto apps = workspace.snapshot();
  snapshot.front = apps->front;
  for (const auto& app : apps->apps) snapshot.apps[app.pid] = WindowList::AppSnap::of(app);
  if (outputs) snapshot.screens = WindowList::screens(outputs());
  return snapshot;
}

void WindowsService::listed(const Snapshot& snapshot, MonoTime started) {
  // listing_ stays set until the build is done, so a refresh asked for meanwhile is only marked
  // and cannot start an overlapping pass.
  build(snapshot, started);
  listing_ = false;
  lastListAt_ = now();
  if (warming_) warmCapture();
  if (listAgain_) {
    listAgain_ = false;
    // The repeat goes through the delay rather than straight to refreshList(), which would let
    // steady changes run passes back to back. Without subscribers, as after a warm-up, it is
    // dropped.
    if (!subscribers_.empty()) refreshSoon(kAgainDelay);
  }
}

// ---- The build (windows queue) ----

void WindowsService::build(const Snapshot& snapshot, MonoTime started) {
  WindowList::Sources sources;
  const auto layer = workspace_->desktop();
  if (layer && !workspace_->unavailable()) {
    // The windows are read after the snapshot was taken, so those of an app that started in
    // between are left out until a later pass.
    sources = DesktopWindows::read(
        *layer, [&](std::int32_t pid) { return pid != ownPid_ && snapshot.apps.count(pid) > 0; });
    sources.managedSpaces = desktops_.managedSpaces();
    sources.spacesForWindow = [this](std::uint32_t window) {
      return desktops_.spacesForWindow(window);
    };
  }
  WindowList::Listed listed =
      WindowList::build(sources, snapshot.apps, snapshot.front, snapshot.screens, ownPid_,
                        [this](const WindowList::AppSnap& app) {
                          auto key = iconKeys_.of(app);
                          if (key.fresh && app.path && noteIcon_) noteIcon_(key.key, *app.path);
                          return key.key;
                        });

  const MonoTime at = now();
  // Has to come before the next line, which moves the windows away.
  schedule(listed.windows, at);
  windows_ = std::move(listed.windows);
  displays_ = std::move(listed.places.displays);
  handles_.clear();
  if (!noPictures_) {
    for (const auto& window : windows_) handles_.insert(window.id);
  }
  scales_ = std::move(listed.scales);
  ++stats_.lists;
  stats_.listMs += millis(at - started);

  // This debug pass ends here, without arranging streams or sending a list.
  if (debugPass_ == 1) {
    debugListed();
    return;
  }
  arrangeStreams();
  send(started);
}

// Brings the per-window tables in line with the new list. A new window, or one whose shape key
// changed, is due at once with its failures forgotten. An unchanged one keeps its due time, so
// frequent lists do not hasten its pictures.
void WindowsService::schedule(const std::vector<WindowInfo>& windows, MonoTime at) {
  std::unordered_set<std::uint32_t> listedIds;
  for (const auto& window : windows) {
    listedIds.insert(window.id);
    std::string key = WindowList::shapeKey(window);
    auto shape = shapes_.find(window.id);
    if (shape == shapes_.end() || shape->second != key) {
      shapes_[window.id] = std::move(key);
      due_[window.id] = at;
      failures_.erase(window.id);
    } else if (!due_.count(window.id)) {
      // No due time was left for this window; without a new one here it would stay unscheduled for
      // as long as its shape key is the same.
      due_[window.id] = at;
    }
  }
  std::vector<std::uint32_t> gone;
  for (auto it = shapes_.begin(); it != shapes_.end();) {
    const std::uint32_t id = it->first;
    if (listedIds.count(id)) {
      ++it;
      continue;
    }
    gone.push_back(id);
    // A new table keyed by window id needs its line here as well: X can hand out an id again, and
    // a leftover entry would then pass to a different window.
    due_.erase(id);
    thumbs_.erase(id);
    peeks_.erase(id);
    peekDue_.erase(id);
    failures_.erase(id);
    noStream_.erase(id);
    it = shapes_.erase(it);
  }
  release(std::move(gone));
}

void WindowsService::send(MonoTime started) {
  // Encoded once for all subscribers. Each keeps the bytes it was last sent, so a peer with the
  // same list is skipped while one that lags behind or is new gets it.
  const Bytes payload = WindowsMsg::list(displays_, windows_);
  std::unordered_set<std::uint32_t> listedIds;
  for (const auto& window : windows_) listedIds.insert(window.id);
  for (auto& [id, subscriber] : subscribers_) {
    // A gone peer is dropped by the tick, not here.
    auto link = subscriber.link.lock();
    if (!link || subscriber.lastList == payload) continue;
    link->sendAsync(MsgType::windowsList, payload);
    subscriber.lastList = payload;
    // A window that comes back has its picture sent again.
    std::erase_if(subscriber.sent,
                  [&](const auto& entry) { return listedIds.count(entry.first) == 0; });
  }
  // Leaves before the counting below, which is only worth its cost when the line is logged.
  if (!Log::verbose()) return;
  listLines_.info(0, [&] {
    std::unordered_set<std::int32_t> pids;
    int elsewhere = 0;
    int minimized = 0;
    for (const auto& window : windows_) {
      pids.insert(window.pid);
      // Minimized is tested first, so a minimized window that is also off screen is not counted as
      // elsewhere.
      if (window.minimized) {
        ++minimized;
      } else if (!window.onScreen) {
        ++elsewhere;
      }
    }
    char line[200];
    std::snprintf(line, sizeof line,
                  "windows: %d listed (%d apps, %d elsewhere, %d minimized) in %.0f ms, %d "
                  "bytes; %d streams",
                  static_cast<int>(windows_.size()), static_cast<int>(pids.size()), elsewhere,
                  minimized, millis(now() - started), static_cast<int>(payload.size()),
                  static_cast<int>(streams_.size()));
    return std::string(line);
  }());
}

// ---- Stopping, dropping and the desktop warm-up (windows queue) ----

void WindowsService::stop() {
  // Ends the watching but keeps the pictures. While a client is linked they stay, so a peer that
  // subscribes again can name those it has and be spared them.
  timer_.cancel();
  for (auto* table : {&streams_, &peekStreams_}) {
    for (auto& [id, stream] : *table) stream->stop();
    table->clear();
  }
  lines_.info(summaryLine, costLine(stats_, now()));
  if (!clientLinked_) dropSoon();
}

void WindowsService::dropSoon() {
  dropCache_.cancel();
  std::weak_ptr<WindowsService> weak = weak_from_this();
  dropCache_ = queue_->after(kDropDelay, [weak] {
    auto self = weak.lock();
    // Checked again when the delay ends, since a client may have linked or subscribed in the
    // meantime.
    if (!self || !self->subscribers_.empty() || self->clientLinked_) return;
    // The ids are gathered for release() before windows_ is cleared, as they are taken from there.
    std::vector<std::uint32_t> pictured;
    for (const auto& window : self->windows_) pictured.push_back(window.id);
    self->release(std::move(pictured));
    self->thumbs_.clear();
    self->peeks_.clear();
    self->handles_.clear();
    self->windows_.clear();
    self->noStream_.clear();
    self->failures_.clear();
  });
}

void WindowsService::spaceChanged() {
  if (!subscribers_.empty()) {
    refreshSoon(kEventDelay);
    return;
  }
  if (!clientLinked_ || debugPass_ != 0) return;
  // Each further change restarts the delay, so flicking through several desktops leads to one
  // warm-up, for the desktop where it ends.
  warmWork_.cancel();
  std::weak_ptr<WindowsService> weak = weak_from_this();
  warmWork_ = queue_->after(kWarmDelay, [weak] {
    auto self = weak.lock();
    if (!self || !self->subscribers_.empty() || !self->clientLinked_ || self->warming_) return;
    // The flag lets refreshList() pass without subscribers and makes listed() go on to
    // warmCapture() once the list is built.
    self->warming_ = true;
    self->refreshList();
  });
}

std::string WindowsService::costLine(const Stats& stats, MonoTime at) {
  const double watched = std::max(std::chrono::duration<double>(at - stats.since).count(), 1.0);
  // The averages are 0 when nothing was counted, which avoids a division by zero; 120 ms over 4
  // lists gives 30 ms each.
  const double listEach = stats.lists > 0 ? stats.listMs / double(stats.lists) : 0.0;
  const double encodeEach = stats.encodes > 0 ? stats.encodeMs / double(stats.encodes) : 0.0;
  char line[400];
  // snprintf cuts a line that outgrows the buffer instead of writing past it. The KB figure is
  // rounded down: 2,047 bytes print as 1 KB.
  std::snprintf(line, sizeof line,
                "windows: %.0f s watched; %lld lists (%.0f ms each), %lld streams (%lld frames), "
                "%lld pictures (%lld failed), %lld encoded (%.1f ms each), %lld unchanged, %lld "
                "sent (%lld KB)",
                watched, static_cast<long long>(stats.lists), listEach,
                static_cast<long long>(stats.streams), static_cast<long long>(stats.frames),
                static_cast<long long>(stats.captures), static_cast<long long>(stats.failed),
                static_cast<long long>(stats.encodes), encodeEach,
                static_cast<long long>(stats.unchanged), static_cast<long long>(stats.thumbsSent),
                static_cast<long long>(stats.bytesSent / 1024));
  return line;
}

}  // namespace tessaranth
