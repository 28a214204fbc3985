#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace tessaranth {

// A cancellable one-shot or repeating timer. Cancelling from the owning queue guarantees that the
// work does not run afterwards; cancelling from elsewhere stops it at its next check. Copies share
// one timer; destroying the handle does not cancel (keep the handle, or use ScopedTimer).
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled,
                       std::function<void()> onCancel = {});

  void cancel();
  bool isActive() const { return cancelled_ && !cancelled_->load(); }

  // The flag the timer's work checks before it runs.
  const std::shared_ptr<std::atomic<bool>>& flag() const { return cancelled_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::shared_ptr<std::function<void()>> onCancel_;
};

// Cancels its timer when it goes out of scope or is reassigned.
class ScopedTimer {
 public:
  ScopedTimer() = default;
  ScopedTimer(TimerHandle handle) : handle_(std::move(handle)) {}  // NOLINT: implicit on purpose
  ~ScopedTimer() { handle_.cancel(); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;
  ScopedTimer(ScopedTimer&& other) noexcept : handle_(std::move(other.handle_)) {
    other.handle_ = {};
  }
  ScopedTimer& operator=(ScopedTimer&& other) noexcept;
  ScopedTimer& operator=(TimerHandle handle);

  void cancel() { handle_.cancel(); }
  bool isActive() const { return handle_.isActive(); }

 private:
  TimerHandle handle_;
};

}  // namespace tessaranth
