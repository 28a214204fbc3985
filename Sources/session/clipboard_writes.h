#pragma once

#include <atomic>
#include <cstdint>

namespace tessaranth {

// The peer's clipboard writes on their way to this computer's clipboard, counted where they are
// handed on (a session's queue) and where they end (the clipboard exchange's main queue), and
// read by the input backlogs on the injector's queue: a paste chord waits while one is under way,
// so that it pastes the peer's new clipboard, not the one before. Writes end in the order they
// were asked for (a later one supersedes one that waits), so one number each is enough.
// Thread-safe.
class ClipboardWrites {
 public:
  // A write is handed on; its number, for ended().
  std::uint64_t asked() { return asked_.fetch_add(1) + 1; }
  // Write `number` is on the clipboard, or was dropped or superseded; and so is every one before.
  void ended(std::uint64_t number) {
    std::uint64_t seen = ended_.load();
    while (seen < number && !ended_.compare_exchange_weak(seen, number)) {
    }
  }
  bool underWay() const { return ended_.load() < asked_.load(); }

 private:
  std::atomic<std::uint64_t> asked_{0};
  std::atomic<std::uint64_t> ended_{0};
};

}  // namespace tessaranth
