#include "wire/read_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tessaranth {

ReadBudget::Grant& ReadBudget::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    reset();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void ReadBudget::Grant::reset() {
  // Moved out first: giving back may hand the room on to a waiter at once.
  auto budget = std::move(budget_);
  if (budget) budget->giveBack(std::exchange(bytes_, 0));
}

std::shared_ptr<ReadBudget> ReadBudget::make(std::size_t bytes) {
  return std::make_shared<ReadBudget>(bytes);
}

ReadBudget::ReadBudget(std::size_t bytes) : total_(std::max<std::size_t>(bytes, 1)) {}

std::optional<ReadBudget::Grant> ReadBudget::take(std::size_t bytes,
                                                  std::function<void(Grant)> granted) {
  bytes = std::min(bytes, total_);
  std::lock_guard lock(mutex_);
  // Those that asked first go first: a large frame is not overtaken for ever by smaller ones.
  if (waiters_.empty() && used_ + bytes <= total_) {
    used_ += bytes;
    return Grant(shared_from_this(), bytes);
  }
  waiters_.push_back(Waiter{bytes, std::move(granted)});
  return std::nullopt;
}

void ReadBudget::giveBack(std::size_t bytes) {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    while (!waiters_.empty() && used_ + waiters_.front().bytes <= total_) {
      used_ += waiters_.front().bytes;
      ready.push_back(std::move(waiters_.front()));
      waiters_.pop_front();
    }
  }
  // Outside the lock: a grant that is let go at once comes back here.
  for (Waiter& waiter : ready) {
    if (waiter.granted) {
      waiter.granted(Grant(shared_from_this(), waiter.bytes));
    } else {
      Grant(shared_from_this(), waiter.bytes).reset();
    }
  }
}

std::size_t ReadBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::size_t ReadBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace tessaranth
