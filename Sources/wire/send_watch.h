#pragma once

#include <cstddef>
#include <cstdint>

#include "base/clock.h"
#include "wire/send_progress.h"

namespace tessaranth {

// How long what waits to be sent to the peer of a link has not moved, as a watchdog that ticks
// on the link's queue sees it: the peer is stuck while something waits (in the link's own queue,
// or taken by the network and not yet acknowledged) and none of it is acknowledged, as TCP's user
// timeout reckons. Progress is what the peer acknowledges, not what the network takes: a socket
// with a full send buffer takes nothing more until a good part of it has drained, which on a slow
// link takes longer than any limit while the peer's acknowledgements come all along. Nothing
// waiting is no stall, however long the peer has taken nothing. A tick much later than its
// interval charges only the interval, as the silence watch does, while nothing waited in the
// network (only in the link's queue, which could not write meanwhile); while the network held
// bytes for the peer, the whole wait is charged: it could have acknowledged them all along. A
// value on its owner's queue; not thread-safe.
class SendWatch {
 public:
  explicit SendWatch(Duration interval) : interval_(interval) {}

  // Starts watching at `now`, with `acknowledged` bytes so far.
  void start(MonoTime now, std::uint64_t acknowledged = 0);
  // A tick of the watchdog at `now`: `pending` bytes wait in the link's own queue (the
  // transport's pendingSendBytes: not yet taken by the network), `progress` is how far the rest
  // has got. Returns how long sending has been stuck.
  Duration tick(MonoTime now, std::size_t pending, SendProgress progress);

  // What waits for the peer at the last tick: in the link's queue or unacknowledged.
  std::uint64_t waiting() const { return waiting_; }
  // Whether, at the last tick, the peer had not yet acknowledged all that waited for it at the
  // tick before, while it has acknowledged some of what waits since something began to wait
  // (in the last interval or earlier: a slow link's acknowledgements come in steps): this end's
  // own bytes were still on their way, so what it asked of the peer meanwhile may not have
  // reached it. (A peer that acknowledges nothing for the stuck limit is stuck meanwhile.)
  bool behindOwnSends() const { return behind_; }
  // Whether at the last tick the peer's TCP advertised a shut window while it had acknowledged
  // some of what waits since it began to wait: a slow link's far end with full buffers, whose
  // acknowledgements come in steps seconds apart.
  bool drainingBehindShutWindow() const { return windowShut_ && draining_; }

 private:
  Duration interval_;
  MonoTime lastMoved_{};
  MonoTime lastTick_{};
  std::uint64_t acknowledged_ = 0;
  std::uint64_t waiting_ = 0;
  // Unacknowledged in the network at the last tick.
  std::uint64_t unacknowledged_ = 0;
  bool behind_ = false;
  // Something of what waits has been acknowledged since nothing last waited.
  bool draining_ = false;
  bool windowShut_ = false;
};

}  // namespace tessaranth
