#include "platform/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tessaranth {

EventFd::EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventFd::~EventFd() {
  if (fd_ >= 0) ::close(fd_);
}

void EventFd::notify() {
  std::uint64_t one = 1;
  // A full counter already means "readable"; nothing else can go wrong on a valid eventfd.
  [[maybe_unused]] auto written = ::write(fd_, &one, sizeof one);
}

void EventFd::drain() {
  std::uint64_t value;
  [[maybe_unused]] auto read = ::read(fd_, &value, sizeof value);
}

}  // namespace tessaranth
