#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessaranth {

// What the host holds for large records read and not yet handled, in bytes, across every link
// that shares one budget (the host's direct links share the listener's). A link takes a grant for
// a frame's length before it reads the frame's body, and gives it back once the frame is handled;
// while a frame does not fit, that link reads nothing more, so TCP holds the rest with its
// sender, and the frame gets its room in the order the links asked. Several large requests at
// once then wait their turn instead of being held in memory together. Frames small enough for a
// link's own staging buffer need no grant: each link holds at most one of them unhandled.
//
// Thread-safe: links on every link thread take grants and give them back.
class ReadBudget : public std::enable_shared_from_this<ReadBudget> {
 public:
  // Room for two frames at the frame limit and a clipboard picture at its limit (16 MiB) beside
  // them: what one device's links can hold (HostController::kLinksPerDevice, one frame each)
  // never takes the room of another device's picture. Handling a large record costs a few times
  // its size (its parsed form, the copy handed on), so this is what bounds the host's peak.
  static constexpr std::size_t kDefaultBytes = std::size_t{80} << 20;
  // Frames (and records put back together from pieces) up to this size take no grant: a link's
  // staging buffer holds one such frame, and a link holds one record in pieces at a time.
  static constexpr std::size_t kUngrantedBytes = std::size_t{1} << 20;

  // Room for `bytes` until it goes (on any thread).
  class Grant {
   public:
    Grant() = default;
    Grant(std::shared_ptr<ReadBudget> budget, std::size_t bytes)
        : budget_(std::move(budget)), bytes_(bytes) {}
    ~Grant() { reset(); }
    Grant(Grant&& other) noexcept
        : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
    Grant& operator=(Grant&& other) noexcept;
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;

    std::size_t bytes() const { return bytes_; }
    void reset();

   private:
    std::shared_ptr<ReadBudget> budget_;
    std::size_t bytes_ = 0;
  };

  static std::shared_ptr<ReadBudget> make(std::size_t bytes = kDefaultBytes);
  // Use make(); public for std::make_shared.
  explicit ReadBudget(std::size_t bytes);

  // A grant of `bytes` (at most the whole budget) now, when it fits and no link waits before it.
  // Otherwise nothing, and `granted` is handed the grant once the room is there, on the thread
  // that gave it back, never from inside this call; a `granted` whose link has gone lets the
  // grant go.
  std::optional<Grant> take(std::size_t bytes, std::function<void(Grant)> granted);

  std::size_t bytes() const { return total_; }
  // Bytes granted now.
  std::size_t used() const;
  // Links waiting for room.
  std::size_t waiting() const;

 private:
  void giveBack(std::size_t bytes);

  struct Waiter {
    std::size_t bytes;
    std::function<void(Grant)> granted;
  };
  const std::size_t total_;
  mutable std::mutex mutex_;
  std::size_t used_ = 0;
  std::deque<Waiter> waiters_;
};

}  // namespace tessaranth
