#pragma once

#include <functional>
#include <memory>

#include "base/executor.h"

namespace tessaranth {

// Tells when a descriptor has something to read, without reading it: the owner that reads it
// (an XCB connection, on the owner's queue) learns at once that the server sent something. Once
// it fired, a watch stays quiet until the owner has read and calls rearm(), so a descriptor that
// stays readable while the owner is busy costs one call, not a loop. The real watch is a small
// thread blocked in poll(2) that queues `readable` on the owner's queue; tests use one they fire
// themselves. rearm() may be called from any thread.
class ReadableWatch {
 public:
  virtual ~ReadableWatch() = default;
  virtual void rearm() = 0;
};

// Starts a watch of `fd` that queues `readable` on `queue`. Destroying the watch stops it; a call
// already queued still runs, so `readable` holds its target weakly.
using ReadableWatchFactory = std::function<std::unique_ptr<ReadableWatch>(
    int fd, std::shared_ptr<Executor> queue, std::function<void()> readable)>;

// Watches that poll(2) on a thread of their own; nothing when the thread cannot be set up.
ReadableWatchFactory pollingWatches();

}  // namespace tessaranth
