#pragma once

#include <cstddef>
#include <vector>

#include "wire/bytes.h"

namespace tessaranth {

// A few frame buffers kept by one transport for reuse, so that a steady stream of frames moves
// through memory that is already mapped instead of fresh pages (which the kernel must fault in
// and zero for every frame). Buffers keep their size, not only their capacity: taking one for a
// frame no longer than its last use neither allocates nor fills. Bounded in count and bytes, so
// a burst of large frames leaves little behind. Used on the owning transport's queue only.
class FramePool {
 public:
  // Enough for a send window of small records in flight; a 32 MiB frame fits alone.
  static constexpr std::size_t kMaxBuffers = 256;
  static constexpr std::size_t kMaxBytes = std::size_t{32} << 20;
  static constexpr std::size_t kSmallSlack = 4096;

  // A buffer of exactly `length` bytes whose contents are left over from its last use: the
  // shortest spare that is long enough (unless it is more than twice as long, plus a little:
  // then a new one), else the longest (grown), else a new one.
  Bytes take(std::size_t length);
  // The longest spare at its old size, or an empty buffer.
  Bytes takeAny();
  // Keeps `buffer` if there is room; a full pool keeps the longer buffers.
  void give(Bytes buffer);
  // A received frame its receiver has finished with: kept as give() keeps it, unless it is larger
  // than kMaxKeptReceived. The frames a peer sends in a steady stream fit; a buffer grown for one
  // large record (a request or an offer near the frame limit) goes once that record is handled,
  // instead of staying with the link for as long as it lasts.
  void giveReceived(Bytes frame);
  static constexpr std::size_t kMaxKeptReceived = std::size_t{1} << 20;

  std::size_t count() const { return spare_.size(); }
  // The capacity of the buffers kept.
  std::size_t bytes() const { return bytes_; }

 private:
  Bytes remove(std::vector<Bytes>::iterator at);

  // Ordered by size, shortest first.
  std::vector<Bytes> spare_;
  std::size_t bytes_ = 0;
};

}  // namespace tessaranth
