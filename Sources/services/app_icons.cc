/*
 * Records which file each icon key is drawn from, draws and caches the PNGs, and sends them to
 * peers. noteIcon, mergePaths, push and request do not touch the tables themselves but queue tasks
 * on one executor, and those tasks use the tables without a lock, so they must run one at a time.
 * Order matters too: a send finds only paths recorded by then, so paths are queued before the
 * sends that need them.
 */
#include "services/app_icons.h"

#include "platform/app_icon_painter.h"
#include "services/apps_msg.h"

namespace tessaranth {

std::shared_ptr<AppIcons> AppIcons::make(std::shared_ptr<Executor> work, Renderer render) {
  return std::make_shared<AppIcons>(std::move(work), std::move(render));
}

std::shared_ptr<AppIcons> AppIcons::forSession(std::shared_ptr<Executor> work) {
  // Built on the apps queue at once, so the X round trip for the theme's name stays off the
  // main thread; every draw is queued there after it.
  auto painter = std::make_shared<std::optional<AppIconPainter>>();
  work->async([painter] { painter->emplace(AppIconPainter::forSession()); });
  return make(std::move(work), [painter](const std::string& path) -> std::optional<Bytes> {
    // The optional is empty until the task above has run, so this dereference relies on the queue
    // running tasks in order.
    return (*painter)->draw(path, kIconSide);
  });
}

AppIcons::AppIcons(std::shared_ptr<Executor> work, Renderer render)
    : work_(std::move(work)), render_(std::move(render)) {}

void AppIcons::noteIcon(std::string key, std::string path) {
  work_->async([weak = weak_from_this(), key = std::move(key), path = std::move(path)] {
    if (auto self = weak.lock()) self->iconPaths_.try_emplace(key, path);
  });
}

void AppIcons::mergePaths(std::vector<std::pair<std::string, std::string>> pairs) {
  if (pairs.empty()) return;
  // The whole batch is one task, so no queued send runs between two of its pairs.
  work_->async([weak = weak_from_this(), pairs = std::move(pairs)] {
    if (auto self = weak.lock()) {
      for (const auto& [key, path] : pairs) self->setPath(key, path);
    }
  });
}

void AppIcons::push(KnownIconKeys& known, const std::vector<std::string>& keys,
                    const std::weak_ptr<ServiceLink>& session) {
  for (const auto& key : keys) {
    // The key is marked when queued, not when sent, so a second push before the send runs does not
    // queue it again.
    if (known.insert(key)) queueSend(key, session);
  }
}

void AppIcons::request(const JsonValue& object, const std::weak_ptr<ServiceLink>& session,
                       KnownIconKeys* known) {
  for (auto& key : AppsMsg::iconKeys(object)) {
    // This insert has to come before the next line moves the key away.
    if (known) known->insert(key);
    queueSend(std::move(key), session);
  }
}

void AppIcons::queueSend(std::string key, const std::weak_ptr<ServiceLink>& session) {
  work_->async([weak = weak_from_this(), key = std::move(key), session] {
    // Both are looked up when the task runs, so a peer that has left by then costs no drawing.
    auto self = weak.lock();
    auto link = session.lock();
    if (self && link) self->sendIcon(key, std::nullopt, *link);
  });
}

void AppIcons::setPath(const std::string& key, const std::string& path) {
  iconPaths_.insert_or_assign(key, path);
}

std::optional<Bytes> AppIcons::iconPNG(const std::string& key,
                                       const std::optional<std::string>& path) {
  // A hit keeps the key's place: the cache evicts in insertion order, not by use.
  if (const auto it = iconCache_.find(key); it != iconCache_.end()) return it->second;
  std::string source;
  if (path) {
    source = *path;
  } else if (const auto it = iconPaths_.find(key); it != iconPaths_.end()) {
    source = it->second;
  } else {
    return std::nullopt;
  }
  auto png = render_(source);
  if (!png) return std::nullopt;
  iconCache_.insert_or_assign(key, *png);
  // Only a cache miss gets here, so a key stands in the order list once. With 400 held, the 401st
  // is added and the front one dropped, leaving 400 in both containers.
  const bool full = iconOrder_.size() >= kCacheLimit;
  iconOrder_.push_back(key);
  if (full) {
    iconCache_.erase(iconOrder_.front());
    iconOrder_.pop_front();
  }
  return png;
}

void AppIcons::sendIcon(const std::string& key, const std::optional<std::string>& path,
                        ServiceLink& session) {
  const auto png = iconPNG(key, path);
  if (!png) return;
  session.sendAsync(MsgType::appIcon, AppsMsg::icon(key, *png));
}

std::optional<std::string> AppIcons::pathOf(const std::string& key) const {
  const auto it = iconPaths_.find(key);
  if (it == iconPaths_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tessaranth
