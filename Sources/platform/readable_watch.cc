/*
 * Watches a descriptor from a thread that sleeps in poll and queues the callback on the owner's
 * executor. Firing disarms the watch until rearm() wakes the thread through one event descriptor;
 * another, signalled by the destructor, ends the loop.
 */
#include "platform/readable_watch.h"

#include <poll.h>

#include <cerrno>
#include <thread>

#include "platform/event_fd.h"

namespace tessaranth {
namespace {

class PollingWatch final : public ReadableWatch {
 public:
  PollingWatch(int fd, std::shared_ptr<Executor> queue, std::function<void()> readable)
      : fd_(fd), queue_(std::move(queue)), readable_(std::move(readable)) {}
  ~PollingWatch() override {
    // Signalled before the join, since the thread waits without a timeout.
    stop_.notify();
    if (thread_.joinable()) thread_.join();
  }

  bool start() {
    if (!stop_.valid() || !rearm_.valid()) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void rearm() override { rearm_.notify(); }

 private:
  void run() {
    bool armed = true;
    while (true) {
      pollfd fds[3] = {{stop_.fd(), POLLIN, 0}, {rearm_.fd(), POLLIN, 0}, {fd_, POLLIN, 0}};
      // While disarmed the count is 2, which leaves out fd_, so data still unread cannot wake the
      // loop again and again.
      if (::poll(fds, armed ? 3 : 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      if (fds[1].revents) {
        rearm_.drain();
        armed = true;
        // Polls afresh, as fd_ may have been left out of the last call.
        continue;
      }
      if (armed && fds[2].revents) {
        // A closed or failed descriptor reports here too: the owner finds out when it reads.
        armed = false;
        queue_->async(readable_);
      }
    }
  }

  int fd_;
  std::shared_ptr<Executor> queue_;
  std::function<void()> readable_;
  EventFd stop_;
  EventFd rearm_;
  std::thread thread_;
};

}  // namespace

ReadableWatchFactory pollingWatches() {
  return [](int fd, std::shared_ptr<Executor> queue,
            std::function<void()> readable) -> std::unique_ptr<ReadableWatch> {
    auto watch = std::make_unique<PollingWatch>(fd, std::move(queue), std::move(readable));
    if (!watch->start()) return nullptr;
    return watch;
  };
}

}  // namespace tessaranth
