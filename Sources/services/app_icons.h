#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "services/known_icon_keys.h"
#include "session/service_link.h"
#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// The apps service's icons: where each icon key's icon is drawn from (`iconPaths`), the PNGs
// already drawn (`iconCache`, at most kCacheLimit, evicted in insertion order: `iconOrder`), and
// the sending of an `appIcon` to a peer. Drawing is slow, so every draw and send runs on the apps
// queue ("tessaranth.apps", the `work` executor given at creation) and each send is its own work
// item, so that other work of that queue interleaves with a long run of icons. The tables belong
// to that queue; the subscribers' `known` sets stay with their owner on the main thread and are
// only passed in.
//
// How the apps service uses it:
// - Made by the composition root on the service's work queue: `AppIcons::forSession(work)` (or
//   `make` with its own renderer in tests), given to the service with its dependencies.
// - Running-app snapshot (main thread): `mergePaths` with the (icon key, bundle or executable
//   path) pairs it collected, before the refresh pass sends icons.
// - Refresh pass (main thread), for each subscriber: `push(subscriber.known, keys of the listed
//   apps, session)`.
// - `appIconsGet` 0x83 (main thread): `request(parsed object, session, &subscriber.known or
//   nullptr when the session has no subscription)`.
// - Window list (any thread): `noteIcon(key, path)`.
// - Installed apps (on the apps queue): `setPath` per listed app (InstalledAppsSender does it).
// Queued work holds this object weakly, so icons queued for a service that has gone are dropped.
class AppIcons : public std::enable_shared_from_this<AppIcons> {
 public:
  // The PNG (128 × 128, with alpha) of the icon for a recorded path; nothing when none can be
  // drawn. Runs on the apps queue.
  using Renderer = std::function<std::optional<Bytes>(const std::string& path)>;

  static constexpr std::size_t kCacheLimit = 400;
  static constexpr int kIconSide = 128;

  static std::shared_ptr<AppIcons> make(std::shared_ptr<Executor> work, Renderer render);
  // Draws with AppIconPainter: the icon theme of the session's X settings manager, read on the
  // apps queue when the service starts, else "hicolor".
  static std::shared_ptr<AppIcons> forSession(std::shared_ptr<Executor> work);

  AppIcons(std::shared_ptr<Executor> work, Renderer render);

  // Any thread. Records `path` for `key` on the apps queue, unless the key already has one.
  void noteIcon(std::string key, std::string path);
  // Any thread. Records each pair on the apps queue, replacing an earlier path.
  void mergePaths(std::vector<std::pair<std::string, std::string>> pairs);

  // Main thread, with the subscriber's `known` set. Every key not yet in `known` is added at
  // once and its icon queued for `session`; a key is so sent once per subscriber, even when no
  // icon can be drawn for it.
  void push(KnownIconKeys& known, const std::vector<std::string>& keys,
            const std::weak_ptr<ServiceLink>& session);
  // Main thread. An `appIconsGet` object: its first 96 string keys, in order (a key named twice
  // is sent twice), each queued as its own send to `session`; when `known` is given (the session
  // has a subscription) those keys are added to it, so later pushes skip them.
  void request(const JsonValue& object, const std::weak_ptr<ServiceLink>& session,
               KnownIconKeys* known);
  // Any thread. Queues the send of one key's icon, with no path given.
  void queueSend(std::string key, const std::weak_ptr<ServiceLink>& session);

  // The apps queue only, from here on.

  // Records `path` for `key`, replacing an earlier path.
  void setPath(const std::string& key, const std::string& path);
  // The cached PNG of `key`, else drawn from `path` or the recorded path, then cached (the
  // oldest inserted key goes once kCacheLimit are held). Nothing without a path or a drawing;
  // nothing is cached then, so a later request tries again.
  std::optional<Bytes> iconPNG(const std::string& key, const std::optional<std::string>& path);
  // Sends `session` the `appIcon` of `key` when one can be had; nothing (not even a log line)
  // otherwise.
  void sendIcon(const std::string& key, const std::optional<std::string>& path,
                ServiceLink& session);

  std::optional<std::string> pathOf(const std::string& key) const;
  bool isCached(const std::string& key) const { return iconCache_.contains(key); }
  std::size_t cachedCount() const { return iconCache_.size(); }

 private:
  std::shared_ptr<Executor> work_;
  Renderer render_;
  std::map<std::string, std::string> iconPaths_;
  std::map<std::string, Bytes> iconCache_;
  std::deque<std::string> iconOrder_;
};

}  // namespace tessaranth
