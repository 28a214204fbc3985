#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace tessaranth {

// Progress of the bytes of one file being sent: acked <= sent <= size; sent - acked is in flight.
struct SendWindow {
  std::uint64_t size = 0;
  std::uint64_t sent = 0;
  std::uint64_t acked = 0;

  std::uint64_t inFlight() const { return sent - acked; }
  // The receiver acknowledged the bytes before `offset`: taken only past what was acknowledged
  // and within what was sent, so a stale or a future acknowledgement changes nothing. True when
  // taken.
  bool acknowledge(std::uint64_t offset);
  // Sending resumes at the receiver's offset, clamped to the size: nothing is in flight.
  void resume(std::uint64_t offset);
  bool operator==(const SendWindow&) const = default;
};

// How hard the sender may push, chosen afresh at every pump from whether video shares the link:
// beside video the file takes small chunks, a small window, a small share of the link's backlog
// and a paced rate, so that frames are never stuck behind a file.
struct SendLimits {
  std::uint64_t chunk = 0;   // bytes of data per chunk record
  std::uint64_t window = 0;  // bytes in flight at most
  std::int64_t backlog = 0;  // link backlog at which sending stops
  double rate = 0;           // bytes per second through the pacer; 0: not paced
  double bucket = 0;         // the pacer's burst

  // The estimated cost of one record on the link, added to the backlog for each chunk sent.
  static constexpr std::int64_t kRecordOverhead = 40;

  static SendLimits forVideo(bool video);
  bool paced() const { return rate > 0; }
};

// The token bucket that paces chunks while video streams; shared by all files in turn, and left
// untouched while no video streams. Times are on the monotonic clock.
struct Pacer {
  double tokens = 0;
  std::optional<MonoTime> last;  // the last refill; none: never

  // Refills for the time since the last refill (a full bucket the first time) and takes
  // `length` bytes if there are that many tokens. False: the chunk must wait.
  bool take(std::uint64_t length, MonoTime now, const SendLimits& limits);
};

// One step of the pump: the length of the next chunk to send, or none when the window, the
// link's backlog or the pacer says stop (or every byte is already sent). `pending` is the link's
// backlog including the chunks this pump already sent; without video it stops the pump only
// while bytes are in flight. The pacer is refilled and charged only when the limits are paced
// and the chunk may otherwise go.
std::optional<std::uint64_t> nextChunk(const SendWindow& window, const SendLimits& limits,
                                       std::int64_t pending, Pacer& pacer, MonoTime now);

}  // namespace tessaranth
