/*
 * Cancellation works through one atomic flag that all copies of a handle share; the scoped form
 * cancels the timer it holds before taking another.
 */
#include "base/timer_handle.h"

namespace tessaranth {

TimerHandle::TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled,
                         std::function<void()> onCancel)
    : cancelled_(std::move(cancelled)),
      onCancel_(onCancel ? std::make_shared<std::function<void()>>(std::move(onCancel)) : nullptr) {
}

void TimerHandle::cancel() {
  if (!cancelled_) return;
  // The exchange lets only the first cancel through, so onCancel_ runs at most once however many
  // copies or threads cancel.
  if (cancelled_->exchange(true)) return;
  if (onCancel_ && *onCancel_) (*onCancel_)();
}

ScopedTimer& ScopedTimer::operator=(ScopedTimer&& other) noexcept {
  if (this != &other) {
    handle_.cancel();
    handle_ = std::move(other.handle_);
    other.handle_ = {};
  }
  return *this;
}

ScopedTimer& ScopedTimer::operator=(TimerHandle handle) {
  handle_.cancel();
  handle_ = std::move(handle);
  return *this;
}

}  // namespace tessaranth
