#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/executor.h"
#include "platform/system_bus.h"

namespace tessaranth {

// One notification as the system's code words it. Title and body are plain text; the centre
// escapes the body for a notification server that reads markup, so a peer's file or device name
// is always shown as written.
struct Notice {
  std::string title;
  std::string body;
  // The absolute path of a picture to show with the notification (the file itself, no copy), or
  // empty.
  std::string imagePath;
  // Handed back to the activation handler when the user clicks the notification.
  std::vector<std::string> paths;
};

// The one notifier of the system (arrived files, viewers): org.freedesktop.Notifications on the
// user's session bus, over one long-lived connection. Its state lives on the main queue; callers
// may post from any queue, and every callback runs on the main queue.
class NotifyCenter {
 public:
  // true once the service showed the notification; false when there is no Notifications service
  // or Notify failed, which the system treats as "notifications not allowed".
  using Posted = std::function<void(bool shown)>;
  // The paths of the notice the user clicked (its default action).
  using Activated = std::function<void(const std::vector<std::string>& paths)>;

  // Over the given session bus; a null bus makes every post answer false.
  static std::shared_ptr<NotifyCenter> open(std::shared_ptr<SystemBus> sessionBus,
                                            Executor& mainQueue);

  virtual ~NotifyCenter() = default;
  virtual void post(Notice notice, Posted posted) = 0;
  // Main queue.
  virtual void setActivated(Activated handler) = 0;
};

}  // namespace tessaranth
