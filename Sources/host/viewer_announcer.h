#pragma once

#include <memory>
#include <string>

#include "files/no_open.h"
#include "platform/notify_center.h"

namespace tessaranth {

// HostController.announceViewer(_:) for the host controller (main queue): a log line, and a
// desktop notification that a computer is viewing this one, unless the no-open mode is on.
// A notification service that is missing or refuses leaves only the log line.
class ViewerAnnouncer {
 public:
  explicit ViewerAnnouncer(std::shared_ptr<NotifyCenter> center, bool noOpen = noOpenMode());

  void announceViewer(const std::string& name);

  // The notification for a viewer's name (shown as plain text).
  static Notice notice(const std::string& name);

 private:
  std::shared_ptr<NotifyCenter> center_;
  bool noOpen_;
};

}  // namespace tessaranth
