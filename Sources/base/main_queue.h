#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/executor.h"

namespace tessaranth {

// The main thread's queue. In command-line modes and tests it is an event loop that the main
// thread runs with run() or runFor(); the windowed application drives it from its own event loop:
// the GUI thread adopts the queue and is woken whenever work arrives, timers' work included (it
// arrives through async), and then calls poll(). Published state lives here.
class MainQueue final : public Executor {
 public:
  explicit MainQueue(std::shared_ptr<Clock> clock = Clock::system());
  ~MainQueue() override;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  const std::string& name() const override { return name_; }
  Clock& clock() const override { return *clock_; }
  void async(std::function<void()> work) override;
  void sync(std::function<void()> work) override;
  bool isCurrent() const override;

  // Runs the loop on the calling thread until stop() is called.
  void run();
  // Runs the loop on the calling thread for at most `duration` of real time, or until stop().
  void runFor(Duration duration);
  // Runs what is ready now without waiting.
  void poll();
  void stop();

  // Makes the calling thread the queue's owner for a foreign event loop: isCurrent() is then
  // true anywhere on that thread, not only inside poll(), and `wake` is called from whichever
  // thread posts work, once per post, so that the loop can schedule a poll(). `wake` must be
  // cheap and must not post to this queue. release() undoes it; once it returns, `wake` is not
  // running and is never called again.
  void adoptCurrentThread(std::function<void()> wake);
  void release();

 private:
  void wakeOwner();

  struct Impl;
  std::string name_ = "tessaranth.main";
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<Impl> impl_;
  // Guards the owner's wake-up against release() while another thread calls it.
  mutable std::mutex ownerMutex_;
  std::function<void()> wake_;
  std::thread::id owner_;
};

}  // namespace tessaranth
