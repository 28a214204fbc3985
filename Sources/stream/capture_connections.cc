/*
 * Lends out an X connection together with its segment and keeps the newest one handed back. take()
 * empties the idle slot or connects afresh; giveBack() refills the slot and sets the timer that
 * leads to letSegmentGo(). One mutex guards the slot, the timer handle and the serial.
 */
#include "stream/capture_connections.h"

#include <xcb/xcb.h>

namespace tessaranth {

CaptureConnections::~CaptureConnections() { linger_.cancel(); }

XConnection::Result<XScreenGrabber::Parts> CaptureConnections::take() {
  {
    std::lock_guard lock(mutex_);
    // cancel() may come too late for a callback already waiting on the mutex; the new serial makes
    // that one do nothing.
    ++lingerSerial_;
    linger_.cancel();
    if (idle_.connection && idle_.connection->healthy()) return std::move(idle_);
    idle_ = {};
  }
  // Connecting happens after the lock is released, so a slow display server holds up no other
  // caller.
  auto opened = displayName_.empty() ? XConnection::openSession() : XConnection::open(displayName_);
  if (auto* unavailable = std::get_if<XUnavailable>(&opened)) return *unavailable;
  XScreenGrabber::Parts parts;
  parts.connection = std::move(std::get<std::unique_ptr<XConnection>>(opened));
  return parts;
}

void CaptureConnections::giveBack(XScreenGrabber::Parts parts) {
  if (!parts.connection || !parts.connection->healthy()) return;
  if (parts.segment && !parts.segment->memory()) parts.segment.reset();
  XScreenGrabber::Parts closed;
  {
    std::lock_guard lock(mutex_);
    // The one kept is the newest; the other closes outside the lock.
    closed = std::move(idle_);
    idle_ = std::move(parts);
    const std::uint64_t serial = ++lingerSerial_;
    linger_.cancel();
    if (idle_.segment) {
      std::weak_ptr<CaptureConnections> weak = weak_from_this();
      linger_ = clock_->wakeAt(clock_->now() + kSegmentLinger, [weak, serial] {
        if (auto self = weak.lock()) self->letSegmentGo(serial);
      });
    }
  }
}

void CaptureConnections::letSegmentGo(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  // A take or a newer give-back since this timer was set leaves the segment alone.
  if (serial != lingerSerial_ || !idle_.segment) return;
  idle_.segment.reset();
  // xcb buffers requests and nobody else uses an idle connection, so anything the release queued
  // would otherwise sit unsent until the next take.
  if (idle_.connection) xcb_flush(idle_.connection->raw());
}

bool CaptureConnections::holdsSegment() {
  std::lock_guard lock(mutex_);
  return idle_.segment != nullptr;
}

}  // namespace tessaranth
