/*
 * Provides real time and one-shot wake-ups as asio timers on the shared pool. Each timer shares a
 * cancelled flag with its handle.
 */
#include "base/clock.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/asio_access.h"

namespace tessaranth {
namespace {

class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }

  TimerHandle wakeAt(MonoTime deadline, std::function<void()> fire) override {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // A strand per timer: asio timers are not safe to cancel from another thread.
    auto strand = std::make_shared<AsioStrand>(boost::asio::make_strand(sharedIoContext()));
    auto timer = std::make_shared<boost::asio::steady_timer>(*strand, deadline);
    // The handler's own reference to the timer keeps it alive until the wait ends.
    timer->async_wait(
        [timer, cancelled, fire = std::move(fire)](const boost::system::error_code& ec) {
          // The exchange marks the timer as spent, so `fire` runs at most once, and not at all if
          // the flag was already set.
          if (ec || cancelled->exchange(true)) return;
          fire();
        });
    return TimerHandle(
        cancelled, [strand, timer] { boost::asio::post(*strand, [timer] { timer->cancel(); }); });
  }
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace tessaranth
