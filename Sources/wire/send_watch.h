#pragma once

#include <cstddef>
#include <cstdint>

#include "base/clock.h"

namespace tessaranth {

// How long what waits to be sent to the peer of a link has not moved, as a watchdog that ticks
// on the link's queue sees it: the peer is stuck while something waits and none of it leaves, as
// TCP's user timeout reckons. Progress is counted in bytes the network took (the transport's
// sentBytes, piece by piece), so a large frame taken slowly moves while it is written. Nothing
// waiting is no stall, however long the peer has taken nothing. A tick much later than its
// interval charges only the interval, as the silence watch does: the queue that counts what left
// could not run meanwhile. A value on its owner's queue; not thread-safe.
class SendWatch {
 public:
  explicit SendWatch(Duration interval) : interval_(interval) {}

  // Starts watching at `now`, with `sent` bytes taken by the network so far.
  void start(MonoTime now, std::uint64_t sent = 0);
  // A tick of the watchdog at `now`: `pending` bytes wait to be sent (the transport's
  // pendingSendBytes), `sent` have been taken so far. Returns how long sending has been stuck.
  Duration tick(MonoTime now, std::size_t pending, std::uint64_t sent);

 private:
  Duration interval_;
  MonoTime lastMoved_{};
  MonoTime lastTick_{};
  std::uint64_t sent_ = 0;
};

}  // namespace tessaranth
