#include "host/viewer_announcer.h"

#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {

ViewerAnnouncer::ViewerAnnouncer(std::shared_ptr<NotifyCenter> center, bool noOpen)
    : center_(std::move(center)), noOpen_(noOpen) {}

Notice ViewerAnnouncer::notice(const std::string& name) {
  Notice notice;
  notice.title = printable(name) + " is viewing this computer";
  notice.body = "Through Vembarlow. Disconnect it from the tray icon.";
  return notice;
}

void ViewerAnnouncer::announceViewer(const std::string& name) {
  Log::info("host: " + printable(name) + " (a computer) is viewing this computer");
  if (noOpen_ || !center_) return;
  // Not shown (no service, or it refused) means "notifications not allowed": nothing more.
  center_->post(notice(name), [](bool) {});
}

}  // namespace tessaranth
