/*
 * Implements the timers and the blocking call that executors have in common. A clock wake-up comes
 * on some other thread, so it only posts the work through the anchor, which outlives the executor
 * and knows whether it still exists. Cancellation is checked at the wake-up and again when the
 * posted work runs, so a cancel made in between still counts.
 */
#include "base/executor.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>

namespace tessaranth {

// The mutex is held across the post, so detachTimers() waits for a post under way and later ones
// find a null target.
struct Executor::Anchor {
  std::mutex mutex;
  Executor* target;
  explicit Anchor(Executor* t) : target(t) {}

  // Posts onto the executor if it still exists.
  bool post(std::function<void()> work) {
    std::lock_guard lock(mutex);
    if (!target) return false;
    target->async(std::move(work));
    return true;
  }
};

Executor::Executor() : anchor_(std::make_shared<Anchor>(this)) {}

void Executor::detachTimers() {
  std::lock_guard lock(anchor_->mutex);
  anchor_->target = nullptr;
}

void Executor::postAndWait(const std::function<void(std::function<void()>)>& post,
                           const std::function<void()>& work) {
  if (isCurrent()) {
    std::fprintf(stderr, "tessaranth: sync onto %s from itself would deadlock\n", name().c_str());
    std::abort();
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing locals by reference works because this frame stays blocked in finished.get() until
  // the promise is set.
  post([&] {
    try {
      work();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

void Executor::run(std::function<void()> work) {
  if (isCurrent()) {
    work();
  } else {
    async(std::move(work));
  }
}

TimerHandle Executor::after(Duration delay, std::function<void()> work) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<Anchor> anchor = anchor_;
  auto wake =
      clock().wakeAt(clock().now() + delay, [anchor, cancelled, work = std::move(work)]() mutable {
        if (cancelled->load()) return;
        if (auto a = anchor.lock()) {
          a->post([cancelled, work = std::move(work)] {
            // The exchange also marks the one-shot timer as spent.
            if (!cancelled->exchange(true)) work();
          });
        }
      });
  return TimerHandle(cancelled, [wake]() mutable { wake.cancel(); });
}

namespace {

// State of one repeating timer. The next wake-up is planned when the clock fires, before the work
// is queued, so that a manual clock advanced by several intervals fires each of them in order.
struct Repeater : std::enable_shared_from_this<Repeater> {
  Clock& clock;
  Duration interval;
  std::function<void()> work;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex;
  TimerHandle wake;
  // Queues work on the executor; false once the executor is gone.
  std::function<bool(std::function<void()>)> post;

  Repeater(Clock& c, Duration i, std::function<void()> w)
      : clock(c), interval(i), work(std::move(w)) {}

  void plan(MonoTime deadline) {
    auto handle = clock.wakeAt(deadline, [self = shared_from_this(), deadline] {
      if (self->cancelled->load()) return;
      bool alive = self->post([self] {
        if (!self->cancelled->load()) self->work();
      });
      // With the executor gone, nothing more is planned and the chain of wake-ups ends.
      if (!alive) return;
      // With a 10 ms interval and a deadline of 100, waking at 103 plans 110, which keeps the
      // schedule; waking at 135 finds 110 already past and plans 145.
      auto next = deadline + self->interval;
      auto now = self->clock.now();
      // After a long stall, skip the missed ticks instead of firing a burst.
      if (next <= now) next = now + self->interval;
      self->plan(next);
    });
    std::lock_guard lock(mutex);
    // A cancel that ran while this wake-up was being planned could not reach its handle, so it is
    // cancelled here.
    if (cancelled->load()) {
      handle.cancel();
    } else {
      wake = handle;
    }
  }

  void cancel() {
    // The flag is set before the lock is taken, so a plan() that gets the mutex afterwards sees
    // it.
    cancelled->store(true);
    std::lock_guard lock(mutex);
    wake.cancel();
  }
};

}  // namespace

TimerHandle Executor::every(Duration interval, std::function<void()> work,
                            std::optional<Duration> first) {
  // An interval of zero or less becomes one nanosecond, so each deadline lies after the one
  // before.
  if (interval <= Duration::zero()) interval = Duration(1);
  auto repeater = std::make_shared<Repeater>(clock(), interval, std::move(work));
  std::weak_ptr<Anchor> anchor = anchor_;
  repeater->post = [anchor](std::function<void()> job) {
    auto a = anchor.lock();
    return a && a->post(std::move(job));
  };
  repeater->plan(clock().now() + first.value_or(interval));
  return TimerHandle(repeater->cancelled, [repeater] { repeater->cancel(); });
}

}  // namespace tessaranth
