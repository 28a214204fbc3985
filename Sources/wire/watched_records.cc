/*
 * Follows records from watch(), where the end is still unknown, through handed(), which fixes the
 * end, to settle(), which compares it with the acknowledged count. A record leaves records_ before
 * its callback runs, so callbacks may call back into this object. The order of records_ is the
 * order of watching, which progress() relies on.
 */
#include "wire/watched_records.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "wire/frame_transport.h"

namespace tessaranth {

std::uint64_t WatchedRecords::endNow(const FrameTransport& transport) {
  return transport.sentBytes() + transport.unsentBytes();
}

std::uint64_t WatchedRecords::watch(Settled settled, std::uint64_t begins, std::uint64_t size) {
  const std::uint64_t serial = ++serial_;
  records_.push_back({std::nullopt, std::move(settled), serial, begins, size});
  return serial;
}

void WatchedRecords::handed(std::uint64_t serial, const FrameTransport* transport) {
  auto it = std::find_if(records_.begin(), records_.end(),
                         [serial](const Record& record) { return record.serial == serial; });
  // The record may already have been settled, for instance by a dropping settle().
  if (it == records_.end()) return;
  if (!transport) {
    // Moved out and erased first: a callback that calls watch() can reallocate records_ and
    // invalidate the iterator.
    auto settled = std::move(it->settled);
    records_.erase(it);
    if (settled) settled(false);
    return;
  }
  // With 1000 bytes sent and 200 unsent, the record ends at 1200.
  it->end = endNow(*transport);
}

void WatchedRecords::settle(std::optional<std::uint64_t> acknowledged, bool dropping) {
  if (records_.empty()) return;
  std::vector<Record> still;
  // The list is swapped out so that a callback's watch() doesn't grow the vector being walked.
  for (auto& record : std::exchange(records_, {})) {
    // A record without an end can't be reached, whatever the count.
    const bool reached = acknowledged && record.end && *acknowledged >= *record.end;
    if (reached || dropping) {
      if (record.settled) record.settled(reached);
    } else {
      still.push_back(std::move(record));
    }
  }
  // Records watched by callbacks during the loop go behind the older ones, and stay even when
  // dropping.
  still.insert(still.end(), std::make_move_iterator(records_.begin()),
               std::make_move_iterator(records_.end()));
  records_ = std::move(still);
}

std::optional<WatchedRecords::Progress> WatchedRecords::progress(std::uint64_t acknowledged) const {
  if (records_.empty()) return std::nullopt;
  const Record& first = records_.front();
  // The test keeps the unsigned subtraction from wrapping. For begins 1000 and size 500, a count
  // of 900 gives 0, 1200 gives 200 and 2000 gives 500.
  const std::uint64_t done = acknowledged > first.begins ? acknowledged - first.begins : 0;
  return Progress{std::min(done, first.size), first.size};
}

}  // namespace tessaranth
