#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace tessaranth {

// The latest of a stream of values on its way from any thread to one consumer: a value put while
// another still waits replaces it, so however fast they come, one waits, not a queue of them.
// put() says whether the slot was empty: then the caller sets the take going (a post to the
// consumer's queue); otherwise the take already on its way finds the new value. Thread-safe.
template <typename T>
class LatestSlot {
 public:
  // Whether nothing waited before.
  bool put(T value) {
    std::lock_guard lock(mutex_);
    const bool wasEmpty = !value_;
    value_ = std::move(value);
    return wasEmpty;
  }
  // The waiting value, which leaves the slot empty; nothing when none waits.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    std::optional<T> taken;
    taken.swap(value_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace tessaranth
