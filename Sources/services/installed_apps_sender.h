#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "services/app_icons.h"
#include "services/apps_msg.h"
#include "session/service_link.h"

namespace tessaranth {

// The apps service's answer to `appsInstalledGet` (0x82): the installed-apps list, walked at
// most once per kReuse however many peers ask (`installed`: the last walk and when it finished,
// shared by all sessions), with the icon path of every listed app recorded so that a later
// `appIconsGet` can draw it. The walk, the table and the path updates run in one work item on the
// apps queue ("tessaranth.apps", the `work` executor, the same as the AppIcons'); the answer
// leaves through the session's sendAsync.
//
// How the apps service uses it: the composition root makes it once with `forSession(work, icons)`
// on the service's work queue and icons; the service's 0x82 dispatch (main thread, or any) calls
// `sendInstalled(session)`. The request needs no subscription and its
// payload is not read. Queued work holds this object weakly.
class InstalledAppsSender : public std::enable_shared_from_this<InstalledAppsSender> {
 public:
  // The listed apps in their final order. Runs on the apps queue.
  using Walk = std::function<std::vector<InstalledAppInfo>()>;

  static constexpr Duration kReuse = std::chrono::seconds(20);

  static std::shared_ptr<InstalledAppsSender> make(std::shared_ptr<Executor> work,
                                                   std::shared_ptr<AppIcons> icons, Walk walk);
  // Walks InstalledApps::roots() with the environment's context.
  static std::shared_ptr<InstalledAppsSender> forSession(std::shared_ptr<Executor> work,
                                                         std::shared_ptr<AppIcons> icons);

  InstalledAppsSender(std::shared_ptr<Executor> work, std::shared_ptr<AppIcons> icons, Walk walk);

  // Any thread: queues the answer to `session` on the apps queue.
  void sendInstalled(const std::weak_ptr<ServiceLink>& session);

  // The apps queue: reuses the last walk when it finished less than kReuse ago (an answer from it
  // does not renew it), else walks and logs "apps: <count> installed apps found in <ms> ms"; sets
  // every listed app's icon path; sends `appsInstalled` to `session` only.
  void answer(ServiceLink& session);

 private:
  struct Installed {
    MonoTime at;
    std::vector<InstalledAppInfo> apps;
  };

  std::shared_ptr<Executor> work_;
  std::shared_ptr<AppIcons> icons_;
  Walk walk_;
  std::optional<Installed> installed_;
};

}  // namespace tessaranth
