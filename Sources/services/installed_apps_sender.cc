/*
 * Answers a peer's request for the app list from a cached disk walk. sendInstalled queues one work
 * item on work_, and answer runs in it: it renews installed_ when that is missing or too old,
 * hands the icon paths to icons_ and then replies. installed_ has no lock, so answer relies on
 * running on the work queue.
 */
#include "services/installed_apps_sender.h"

#include <string>

#include "services/installed_apps.h"
#include "wire/log.h"

namespace tessaranth {

std::shared_ptr<InstalledAppsSender> InstalledAppsSender::make(std::shared_ptr<Executor> work,
                                                               std::shared_ptr<AppIcons> icons,
                                                               Walk walk) {
  return std::make_shared<InstalledAppsSender>(std::move(work), std::move(icons), std::move(walk));
}

std::shared_ptr<InstalledAppsSender> InstalledAppsSender::forSession(
    std::shared_ptr<Executor> work, std::shared_ptr<AppIcons> icons) {
  return make(std::move(work), std::move(icons), [] {
    return InstalledApps::scan(InstalledApps::roots(), InstalledApps::Context::fromEnvironment());
  });
}

InstalledAppsSender::InstalledAppsSender(std::shared_ptr<Executor> work,
                                         std::shared_ptr<AppIcons> icons, Walk walk)
    : work_(std::move(work)), icons_(std::move(icons)), walk_(std::move(walk)) {}

void InstalledAppsSender::sendInstalled(const std::weak_ptr<ServiceLink>& session) {
  // Both ends are held weakly while queued: if either is gone when the item runs, the request is
  // dropped. The locked pointers keep both alive through answer.
  work_->async([weak = weak_from_this(), session] {
    auto self = weak.lock();
    auto link = session.lock();
    if (self && link) self->answer(*link);
  });
}

void InstalledAppsSender::answer(ServiceLink& session) {
  Clock& clock = work_->clock();
  if (!installed_ || clock.now() - installed_->at >= kReuse) {
    const MonoTime started = clock.now();
    auto apps = walk_();
    const MonoTime finished = clock.now();
    // Stamped with the end of the walk, so a slow walk does not use up its own reuse time: one
    // that ends at 100 s serves requests until just before 120 s.
    installed_ = Installed{finished, std::move(apps)};
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(finished - started).count();
    Log::info("apps: " + std::to_string(installed_->apps.size()) + " installed apps found in " +
              std::to_string(millis) + " ms");
  }
  // Done for a reused list too, and before the send, so the paths are set when the peer learns the
  // keys.
  for (const auto& app : installed_->apps) icons_->setPath(app.iconKey, app.path);
  session.sendAsync(MsgType::appsInstalled, AppsMsg::installed(installed_->apps));
}

}  // namespace tessaranth
