#include "wire/read_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "wire/frame_transport.h"

namespace tessaranth {

static_assert(ReadBudget::kHolderBytes == FrameTransport::kMaxFrameLength + 1);
// One device's holdings leave room for the largest records of others: a 20 MB text and a 16 MiB
// clipboard picture (each with its type byte). The live device's come from its reserve besides.
static_assert(ReadBudget::kDefaultBytes >=
              ReadBudget::kHolderBytes + (20'000'000 + 1) + ((std::size_t{16} << 20) + 1));
// What docs/protocol.md gives as the most the host holds for large records.
static_assert(ReadBudget::kDefaultBytes + ReadBudget::kHolderBytes == 117'440'513);

ReadBudget::Grant& ReadBudget::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    reset();
    budget_ = std::move(other.budget_);
    holder_ = std::move(other.holder_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void ReadBudget::Grant::reset() {
  // Moved out first: giving back may hand the room on to a waiter at once.
  auto budget = std::move(budget_);
  if (budget) budget->giveBack(std::exchange(holder_, std::string()), std::exchange(bytes_, 0));
}

ReadBudget::Place& ReadBudget::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    leave();
    budget_ = std::move(other.budget_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void ReadBudget::Place::leave() {
  const std::uint64_t id = std::exchange(id_, 0);
  auto budget = std::exchange(budget_, {}).lock();
  if (id != 0 && budget) budget->leave(id);
}

std::shared_ptr<ReadBudget> ReadBudget::make(std::size_t bytes, std::size_t holderBytes,
                                             std::optional<std::size_t> liveBytes) {
  return std::make_shared<ReadBudget>(bytes, holderBytes, liveBytes.value_or(holderBytes));
}

ReadBudget::ReadBudget(std::size_t bytes, std::size_t holderBytes, std::size_t liveBytes)
    : total_(std::max<std::size_t>(bytes, 1)),
      holderTotal_(std::clamp<std::size_t>(holderBytes, 1, total_)),
      live_(liveBytes) {}

bool ReadBudget::fits(const std::string& holder, std::size_t bytes) const {
  // The live holder's records may use the reserve: the others together never hold more than the
  // whole budget, and the live holder never more than its bound, so its largest record always
  // fits beside them (but just after the live holder changed: the last one's may still be held).
  const bool live = !liveHolder_.empty() && holder == liveHolder_;
  if (used_ + bytes > total_ + (live ? live_ : 0)) return false;
  const auto it = holders_.find(holder);
  return (it == holders_.end() ? 0 : it->second) + bytes <= holderTotal_;
}

void ReadBudget::account(const std::string& holder, std::size_t bytes) {
  used_ += bytes;
  holders_[holder] += bytes;
}

ReadBudget::Taken ReadBudget::take(std::size_t bytes, const std::string& holder,
                                   std::function<void(Grant)> granted) {
  bytes = std::min(bytes, holderTotal_);
  std::lock_guard lock(mutex_);
  // Whatever waits does not fit now (each waiter that fits was granted when room last came
  // back), so a record that fits takes nothing a waiter could use.
  if (fits(holder, bytes)) {
    account(holder, bytes);
    return {Grant(shared_from_this(), holder, bytes), Place()};
  }
  const std::uint64_t id = nextId_++;
  waiters_.push_back(Waiter{id, holder, bytes, std::move(granted)});
  return {std::nullopt, Place(weak_from_this(), id)};
}

void ReadBudget::giveBack(const std::string& holder, std::size_t bytes) {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    if (auto it = holders_.find(holder); it != holders_.end()) {
      it->second -= std::min(it->second, bytes);
      if (it->second == 0) holders_.erase(it);
    }
    ready = readyWaiters();
  }
  hand(std::move(ready));
}

void ReadBudget::setLive(const std::string& holder) {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(mutex_);
    if (liveHolder_ == holder) return;
    liveHolder_ = holder;
    ready = readyWaiters();
  }
  hand(std::move(ready));
}

void ReadBudget::clearLive(const std::string& holder) {
  std::lock_guard lock(mutex_);
  // Less room for no one: no waiter fits now that did not before.
  if (liveHolder_ == holder) liveHolder_.clear();
}

std::vector<ReadBudget::Waiter> ReadBudget::readyWaiters() {
  // In the order asked, every waiter that fits now: one that cannot fit yet (the room is short,
  // or its own holder's bound is reached) keeps no one behind it waiting.
  std::vector<Waiter> ready;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (!fits(it->holder, it->bytes)) {
      ++it;
      continue;
    }
    account(it->holder, it->bytes);
    ready.push_back(std::move(*it));
    it = waiters_.erase(it);
  }
  return ready;
}

void ReadBudget::hand(std::vector<Waiter> ready) {
  // Outside the lock: a grant that is let go at once comes back here.
  for (Waiter& waiter : ready) {
    Grant grant(shared_from_this(), std::move(waiter.holder), waiter.bytes);
    if (waiter.granted) waiter.granted(std::move(grant));
  }
}

void ReadBudget::leave(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(waiters_, [id](const Waiter& waiter) { return waiter.id == id; });
}

std::size_t ReadBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::size_t ReadBudget::usedBy(const std::string& holder) const {
  std::lock_guard lock(mutex_);
  const auto it = holders_.find(holder);
  return it == holders_.end() ? 0 : it->second;
}

std::size_t ReadBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace tessaranth
