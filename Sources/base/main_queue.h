#pragma once

#include <memory>
#include <string>

#include "base/executor.h"

namespace tessaranth {

// The main thread's queue. In command-line modes and tests it is an event loop that the main
// thread runs with run() or runFor(); the windowed application drives it from its own event loop
// through a Pump that is told whenever work arrives. Published state lives here.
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

 private:
  struct Impl;
  std::string name_ = "tessaranth.main";
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaranth
