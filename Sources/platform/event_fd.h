#pragma once

namespace tessaranth {

// An eventfd that wakes a thread blocked in poll(2): the stop signal of the platform layers that
// run their own small event thread (netlink, system bus). Thread-safe.
class EventFd {
 public:
  EventFd();
  ~EventFd();
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  // False when the kernel refused to make one (descriptor limit).
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Makes the descriptor readable until drained.
  void notify();
  void drain();

 private:
  int fd_ = -1;
};

}  // namespace tessaranth
