#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.h"

namespace tessaranth {

// A named serial queue ("tessaranth.session", "tessaranth.files", ...). By default it is a strand
// on the shared thread pool (at least 4 threads); a queue whose work may block for a while (the
// input queue pauses between typed characters) owns a dedicated thread instead. Socket I/O of a
// queue's owner runs on the same strand (see asio_access.h), so transport callbacks and the
// owner's state share one thread of control.
//
// A link's queue (a host session's, a viewer link's) is a strand on one of a few link threads,
// each running its own reactor: the link's socket completions and its queue's work then run on
// that one thread, where on the shared pool every completion was handed between the pool's
// threads (a wake of another thread each, and the frame's memory pulled into another core's
// cache: at a megabyte per frame, a third of the link's rate). The threads live as long as the
// process, so a new link neither starts a thread nor sets up a thread's cryptographic state
// during its handshake. Links are dealt to the threads in turn.
class SerialQueue final : public Executor {
 public:
  enum class Threading { sharedPool, dedicatedThread, linkThread };

  explicit SerialQueue(std::string name, std::shared_ptr<Clock> clock = Clock::system(),
                       Threading threading = Threading::sharedPool);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  static std::shared_ptr<SerialQueue> make(std::string name,
                                           std::shared_ptr<Clock> clock = Clock::system(),
                                           Threading threading = Threading::sharedPool) {
    return std::make_shared<SerialQueue>(std::move(name), std::move(clock), threading);
  }

  const std::string& name() const override { return name_; }
  Clock& clock() const override { return *clock_; }
  const std::shared_ptr<Clock>& sharedClock() const { return clock_; }
  void async(std::function<void()> work) override;
  void sync(std::function<void()> work) override;
  bool isCurrent() const override;
  // Runs `work` on the queue and waits for it, at most `limit` (steady time, whatever the queue's
  // clock): true when it has run by then. False when the queue had not come to it; it still runs
  // when the queue does, so `work` owns what it touches. For waits that must end even when the
  // queue is stuck. Not from the queue itself.
  bool syncFor(Duration limit, std::function<void()> work);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  // The body of sync and syncFor: no deadline waits for as long as the work takes.
  bool waitOn(std::function<void()> work,
              std::optional<std::chrono::steady_clock::time_point> deadline);

  std::string name_;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaranth
