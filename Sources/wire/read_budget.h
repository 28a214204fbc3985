#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaranth {

// What the host holds for large records read and not yet handled, in bytes, across every link
// that shares one budget (the host's direct links share the listener's). A link takes a grant for
// a large record's length before it reads the record (a frame's body, or the pieces of a record
// sent in pieces), and gives it back once the record is handled; while a record does not fit,
// that link reads nothing more, so TCP holds the rest with its sender. Several large requests at
// once then wait their turn instead of being held in memory together. Records small enough for a
// link's own staging buffer need no grant: each link holds at most one of them unhandled.
//
// Three bounds hold at once, each a rule whatever the peers send:
// - the whole budget, across all links, for every holder but the live one;
// - what one holder holds across its links (a paired device's, HostController::kLinksPerDevice),
//   at most one record at the frame limit;
// - the live holder (the device whose link is the host's live one, setLive) may use a reserve of
//   one holder's bound beyond the whole budget: whatever the devices beside it hold, its records
//   wait only for its own device's room. What the budget holds is at most bytes() + liveBytes().
// A record that does not fit waits in the queue; whenever room comes back (or the live holder
// changes), every waiter that now fits is granted, in the order they asked: a small record is not
// kept waiting behind a large one that cannot fit yet. A waiter leaves the queue when its link
// lets its Place go.
//
// Thread-safe: links on every link thread take grants and give them back.
class ReadBudget : public std::enable_shared_from_this<ReadBudget> {
 public:
  // Room for what one device can hold (kHolderBytes), a clipboard picture at its limit (16 MiB)
  // and a 20 MB text of another device, and more besides. Handling a large record costs a few
  // times its size (its parsed form, the copy handed on), so this and the live reserve are what
  // bound the host's peak.
  static constexpr std::size_t kDefaultBytes = std::size_t{80} << 20;
  // Records up to this size take no grant: a link's staging buffer holds one such frame (its
  // header beside it), and a link holds one record in pieces at a time. A piece is never larger.
  static constexpr std::size_t kUngrantedBytes = std::size_t{1} << 20;
  // What one holder's links hold together at most: one record at the frame limit
  // (FrameTransport::kMaxFrameLength), its type byte included.
  static constexpr std::size_t kHolderBytes = 33'554'432 + 1;

  // Room for `bytes` until it goes (on any thread).
  class Grant {
   public:
    Grant() = default;
    ~Grant() { reset(); }
    Grant(Grant&& other) noexcept
        : budget_(std::move(other.budget_)),
          holder_(std::move(other.holder_)),
          bytes_(std::exchange(other.bytes_, 0)) {}
    Grant& operator=(Grant&& other) noexcept;
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;

    std::size_t bytes() const { return bytes_; }
    void reset();

   private:
    friend class ReadBudget;
    Grant(std::shared_ptr<ReadBudget> budget, std::string holder, std::size_t bytes)
        : budget_(std::move(budget)), holder_(std::move(holder)), bytes_(bytes) {}
    std::shared_ptr<ReadBudget> budget_;
    std::string holder_;
    std::size_t bytes_ = 0;
  };

  // A link's place in the queue of those waiting for room; letting it go (the link closed, or it
  // no longer wants the room) leaves the queue. Empty once granted or never queued.
  class Place {
   public:
    Place() = default;
    ~Place() { leave(); }
    Place(Place&& other) noexcept
        : budget_(std::move(other.budget_)), id_(std::exchange(other.id_, 0)) {}
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    void leave();

   private:
    friend class ReadBudget;
    Place(std::weak_ptr<ReadBudget> budget, std::uint64_t id)
        : budget_(std::move(budget)), id_(id) {}
    std::weak_ptr<ReadBudget> budget_;
    std::uint64_t id_ = 0;
  };

  // What take() gives: the grant now, or the place in the queue.
  struct Taken {
    std::optional<Grant> grant;
    Place place;
  };

  // The live reserve is `liveBytes`, by default one holder's bound.
  static std::shared_ptr<ReadBudget> make(std::size_t bytes = kDefaultBytes,
                                          std::size_t holderBytes = kHolderBytes,
                                          std::optional<std::size_t> liveBytes = std::nullopt);
  // Use make(); public for std::make_shared.
  ReadBudget(std::size_t bytes, std::size_t holderBytes, std::size_t liveBytes);

  // A grant of `bytes` (at most the whole budget and the holder's bound) for `holder`'s link,
  // now when it fits both. Otherwise a place in the queue, and `granted` is handed the grant once
  // the room is there, on the thread that gave it back, never from inside this call; a `granted`
  // whose link has gone lets the grant go.
  Taken take(std::size_t bytes, const std::string& holder, std::function<void(Grant)> granted);

  // `holder` is the live one from now on (the host's live link is its device's); its waiters
  // that fit now are granted, before this returns, on this thread.
  void setLive(const std::string& holder);
  // `holder` is no longer live; nothing when another holder is live by now.
  void clearLive(const std::string& holder);

  std::size_t bytes() const { return total_; }
  std::size_t holderBytes() const { return holderTotal_; }
  std::size_t liveBytes() const { return live_; }
  // Bytes granted now, in all and to one holder.
  std::size_t used() const;
  std::size_t usedBy(const std::string& holder) const;
  // Links waiting for room.
  std::size_t waiting() const;

 private:
  struct Waiter;
  void giveBack(const std::string& holder, std::size_t bytes);
  void leave(std::uint64_t id);
  // Hands the grants of `ready` to their waiters, outside the lock.
  void hand(std::vector<Waiter> ready);
  // Under the lock.
  bool fits(const std::string& holder, std::size_t bytes) const;
  void account(const std::string& holder, std::size_t bytes);
  // Takes out of the queue, in the order asked, every waiter that fits now.
  std::vector<Waiter> readyWaiters();

  struct Waiter {
    std::uint64_t id;
    std::string holder;
    std::size_t bytes;
    std::function<void(Grant)> granted;
  };
  const std::size_t total_;
  const std::size_t holderTotal_;
  const std::size_t live_;
  mutable std::mutex mutex_;
  std::size_t used_ = 0;
  std::map<std::string, std::size_t, std::less<>> holders_;
  std::list<Waiter> waiters_;
  std::uint64_t nextId_ = 1;
  // The holder the live reserve is for; empty while none is.
  std::string liveHolder_;
};

}  // namespace tessaranth
