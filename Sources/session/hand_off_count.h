#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace tessaranth {

// How much work a HandOffCount lets wait before it holds reading.
struct HandOffBounds {
  std::size_t records;
  std::size_t bytes;
};

// The work a session has handed to other queues for its peer's records (input to the injector's
// queue, file records to the file centre's, requests to the services on the main queue) and that
// is not done yet, in records and bytes. A
// peer can send records faster than the host applies them (the injector types at the pace of the
// display); past a bound the session stops reading it (FrameTransport::holdReading) until this
// much has come down to half, so that what a peer makes the host hold stays bounded.
//
// Each piece of work carries a token taken here; the count falls when the last copy of the token
// goes, on whichever queue ran (or dropped) the work. Thread-safe.
class HandOffCount : public std::enable_shared_from_this<HandOffCount> {
 public:
  // Far above what a file's window of chunks keeps under way.
  static constexpr std::size_t kMaxRecords = 1024;
  static constexpr std::size_t kMaxBytes = 16 << 20;
  // Input waits for the desktop, which takes it at its own pace (a key is an X request and an
  // event for every client): a few dozen records keep it busy, and a peer that sends faster is
  // held in its own TCP window rather than in the host's memory. Pointer moves that wait merge,
  // so a moving pointer counts one record however fast it moves.
  static constexpr std::size_t kMaxInputRecords = 64;
  static constexpr std::size_t kMaxInputBytes = 4 << 20;

  using Bounds = HandOffBounds;
  static constexpr Bounds kDefaultBounds{kMaxRecords, kMaxBytes};
  static constexpr Bounds kInputBounds{kMaxInputRecords, kMaxInputBytes};

  // `drained` runs once a count that hold() found over a bound has come down to half of both
  // bounds, on the thread whose token brought it there (never inside hold()).
  static std::shared_ptr<HandOffCount> make(std::function<void()> drained,
                                            Bounds bounds = kDefaultBounds);
  // Use make(); public for std::make_shared.
  HandOffCount(std::function<void()> drained, Bounds bounds);

  // A token for one piece of work of `bytes`: the work holds it, and it counts until it goes.
  std::shared_ptr<void> take(std::size_t bytes);
  // After handing work on: true when the count is over a bound, and `drained` will run once it
  // is at half; the caller holds reading until then. False when it is not (or no longer) over.
  bool hold();

  std::size_t records() const { return records_.load(); }
  std::size_t bytes() const { return bytes_.load(); }

 private:
  void release(std::size_t bytes);
  bool atHalf() const;

  std::function<void()> drained_;
  const Bounds bounds_;
  std::atomic<std::size_t> records_{0};
  std::atomic<std::size_t> bytes_{0};
  // A hold() is waiting for the count to come down; whoever clears it (a release at half, or
  // hold() finding the count down already) owns the ending of that hold.
  std::atomic<bool> held_{false};
};

}  // namespace tessaranth
