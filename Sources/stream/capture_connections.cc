#include "stream/capture_connections.h"

namespace tessaranth {

XConnection::Result<std::unique_ptr<XConnection>> CaptureConnections::take() {
  {
    std::lock_guard lock(mutex_);
    if (idle_ && idle_->healthy()) return std::move(idle_);
    idle_.reset();
  }
  return displayName_.empty() ? XConnection::openSession() : XConnection::open(displayName_);
}

void CaptureConnections::giveBack(std::unique_ptr<XConnection> connection) {
  if (!connection || !connection->healthy()) return;
  std::unique_ptr<XConnection> closed;
  std::lock_guard lock(mutex_);
  // The one kept is the newest; the other closes outside the lock.
  closed = std::move(idle_);
  idle_ = std::move(connection);
}

}  // namespace tessaranth
