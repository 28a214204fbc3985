#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "wire/read_hold.h"

namespace tessaranth {

// How long the peer of a link has been silent, as a watchdog that ticks on the link's queue
// sees it. A peer is silent only while nothing of it arrives, and only over time in which the
// host was able to look and was reading it:
// - bytes that reached this end count as heard whether they have been read or still wait in the
//   socket (the queue was busy with other work: the peer was talking, the host not listening);
// - a tick that comes much later than its interval (the queue or the whole host was busy) does
//   not charge the lateness to the peer: its silence moves on by the interval only;
// - an interval in which this end held reading at any moment (its backlog over the bound, or its
//   owner's own hold) is not charged at all: what the peer sent meanwhile may wait where this end
//   cannot see it (a relay's socket carries the relay's traffic too);
// - nor is an interval its owner excuses (this end's own bytes were still on their way to the
//   peer: what it asked of the peer meanwhile had not reached it, LinkWatch).
// A peer that says nothing is still found silent at the limit, counted in time the host could
// look. A value on its owner's queue; not thread-safe.
class SilenceWatch {
 public:
  // A tick later than its interval by more than this was held up by the host.
  static constexpr Duration kLateTick = std::chrono::milliseconds(500);

  explicit SilenceWatch(Duration interval) : interval_(interval) {}
  // Of `sinceTick`, the time since a watchdog's last tick, what the host's own lateness excuses:
  // all beyond `interval` once the tick came more than kLateTick late, else nothing.
  static Duration lateness(Duration sinceTick, Duration interval) {
    return sinceTick > interval + kLateTick ? sinceTick - interval : Duration::zero();
  }

  // Starts watching at `now`, with `arrived` bytes of the peer so far (see tick()).
  void start(MonoTime now, std::uint64_t arrived = 0);
  // A whole frame was handed over at `now`, with `received` bytes of the peer read so far (the
  // transport's receivedBytes, a count it keeps). Not its arrivedBytes: the bytes waiting unread
  // take a system call to count, too dear for every frame, so only a tick asks for them.
  void heard(MonoTime now, std::uint64_t received = 0);
  // A tick of the watchdog at `now`. `arrived`: every byte of the peer that has reached this end,
  // read or waiting (the transport's arrivedBytes); nothing when only whole frames count. A count
  // that moved since the last look (a tick, a frame or the start) is news, heard now. `hold`: the
  // transport's readHoldState now. `excused`: the interval since the last tick is not the peer's.
  // Returns how long the peer has been silent.
  Duration tick(MonoTime now, std::optional<std::uint64_t> arrived, ReadHoldState hold = {},
                bool excused = false);

  MonoTime lastHeard() const { return lastHeard_; }

 private:
  Duration interval_;
  MonoTime lastHeard_{};
  MonoTime lastTick_{};
  std::uint64_t arrived_ = 0;
  ReadHoldState hold_{};
};

}  // namespace tessaranth
