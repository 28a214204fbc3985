#pragma once

#include <QObject>
#include <atomic>

#include "base/main_queue.h"

namespace tessaranth::ui {

// Drives the main queue from the Qt event loop: the GUI thread adopts the queue (so slots may call
// main-queue code directly), and work posted from any thread asks for one queued call that runs
// MainQueue::poll() on the GUI thread. A burst of posts before that call runs shares it. Timers of
// the queue need nothing more: their work arrives through MainQueue::async like any other post.
// Construct after QApplication, on the GUI thread; the queue must outlive it.
class QtMainQueue final : public QObject {
  Q_OBJECT

 public:
  explicit QtMainQueue(MainQueue& queue, QObject* parent = nullptr);
  ~QtMainQueue() override;
  QtMainQueue(const QtMainQueue&) = delete;
  QtMainQueue& operator=(const QtMainQueue&) = delete;

 private:
  // Any thread: asks for a drain unless one is already pending.
  void schedule();
  // GUI thread: runs what the queue holds.
  void drain();

  MainQueue& queue_;
  std::atomic<bool> scheduled_{false};
  bool draining_ = false;
};

}  // namespace tessaranth::ui
