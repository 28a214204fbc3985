#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/timer_handle.h"

namespace tessaranth {

// A serial executor: work runs one item at a time, in order of submission, never concurrently
// with other work of the same executor. Timers fire on the executor and read time from its
// clock. Implemented by SerialQueue (real threads), MainQueue (the main thread) and, in tests,
// ManualQueue (runs only when the test says so).
class Executor {
 public:
  virtual ~Executor() = default;

  virtual const std::string& name() const = 0;
  virtual Clock& clock() const = 0;

  virtual void async(std::function<void()> work) = 0;
  // Runs `work` on the executor and waits for it. Calling it from the executor itself is a
  // programming error (it would deadlock) and aborts.
  virtual void sync(std::function<void()> work) = 0;
  // True while the calling thread is running this executor's work.
  virtual bool isCurrent() const = 0;

  // One-shot timer: `work` runs on the executor `delay` from now on its clock.
  TimerHandle after(Duration delay, std::function<void()> work);
  // Repeating timer: first after `first` (default: `interval`), then every `interval`, measured
  // from each planned deadline so that a slow tick does not drift the schedule.
  TimerHandle every(Duration interval, std::function<void()> work,
                    std::optional<Duration> first = std::nullopt);

  // Runs `work` on the executor now if the caller is on it, otherwise queues it.
  void run(std::function<void()> work);

  // `sync` that returns a value.
  template <typename F>
  auto syncValue(F&& f) -> decltype(f()) {
    std::optional<decltype(f())> result;
    sync([&] { result.emplace(f()); });
    return std::move(*result);
  }

 protected:
  Executor();
  // The body of sync for executors that post work: refuses a call from the executor itself
  // (it would deadlock), posts `work` with `post`, waits for it, and rethrows what it threw.
  void postAndWait(const std::function<void(std::function<void()>)>& post,
                   const std::function<void()>& work);
  // Derived destructors call this first, so that a timer firing late finds the executor gone
  // instead of posting into a destroyed one.
  void detachTimers();

 private:
  struct Anchor;
  std::shared_ptr<Anchor> anchor_;
};

}  // namespace tessaranth
