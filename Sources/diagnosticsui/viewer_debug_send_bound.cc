#include "diagnosticsui/viewer_debug_send_bound.h"

#include <algorithm>
#include <string>
#include <utility>

#include "files/file_center.h"

namespace tessaranth::ui {

ViewerDebugSendBound::ViewerDebugSendBound(std::shared_ptr<Executor> main)
    : main_(std::move(main)) {}

ViewerDebugSendBound::~ViewerDebugSendBound() = default;

std::size_t ViewerDebugSendBound::admit(ViewerSession& session, std::size_t wanted) {
  std::erase_if(unseen_, [](const auto& entry) { return entry.first.expired(); });
  std::size_t waiting = 0;
  for (const FileItem& item : session.transfers.get()) {
    waiting += item.toPhone && item.state.kind == FileItem::State::Case::waiting;
  }
  if (const auto found = unseen_.find(session.weak_from_this()); found != unseen_.end()) {
    waiting += found->second;
  }
  const std::size_t room =
      FileCenter::kMaxWaitingUnlinked > waiting ? FileCenter::kMaxWaitingUnlinked - waiting : 0;
  if (wanted > room) {
    refusals_.info(0, "viewer debug: " + std::to_string(wanted - room) + " file(s) not queued: " +
                          std::to_string(waiting) + " already wait, at most " +
                          std::to_string(FileCenter::kMaxWaitingUnlinked));
  }
  return std::min(wanted, room);
}

void ViewerDebugSendBound::handedOver(ViewerSession& session, std::size_t count) {
  const std::shared_ptr<FileCenter>& files = session.files();
  // Without a centre the session queues nothing.
  if (count == 0 || !files) return;
  std::weak_ptr<ViewerSession> key = session.weak_from_this();
  unseen_[key] += count;
  // The centre queues the files on its queue, in the order of the work sent there, and posts
  // each list it publishes to the main queue: the list posted before this mark comes back shows
  // them (or has let them go).
  files->queue().async([weak = weak_from_this(), main = std::weak_ptr<Executor>(main_),
                        key = std::move(key), count] {
    const auto queue = main.lock();
    if (!queue) return;
    queue->async([weak, key, count] {
      if (const auto self = weak.lock()) self->arrived(key, count);
    });
  });
}

void ViewerDebugSendBound::arrived(const std::weak_ptr<ViewerSession>& session, std::size_t count) {
  const auto found = unseen_.find(session);
  if (found == unseen_.end()) return;
  found->second -= std::min(found->second, count);
  if (found->second == 0) unseen_.erase(found);
}

}  // namespace tessaranth::ui
