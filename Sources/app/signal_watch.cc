#include "app/signal_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <string>

#include "platform/signal_disposition.h"
#include "wire/log.h"

namespace tessaranth {
namespace {

// A signal handler can reach nothing but globals: the write end of the one watch's pipe.
std::atomic<int> gWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int signal) {
  const int saved = errno;
  const int fd = gWriteEnd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe drops the byte: the signals already queued there are enough.
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

SignalWatch::SignalWatch(Executor& queue, std::function<void(int)> handler,
                         std::vector<int> watched, std::function<void(int)> arrived)
    : queue_(queue),
      handler_(std::move(handler)),
      arrived_(std::move(arrived)),
      signals_(SignalDisposition::notIgnored(watched)) {
  if (pipe2(pipe_, O_CLOEXEC) != 0) {
    Log::info(std::string("app: no signal pipe: ") + std::strerror(errno));
    return;
  }
  fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
  int expected = -1;
  if (!gWriteEnd.compare_exchange_strong(expected, pipe_[1])) {
    Log::info("app: a signal watch exists already");
    return;
  }
  reader_ = std::thread([this, readEnd = pipe_[0]] { readLoop(readEnd); });
  for (int signal : signals_) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
  active_ = true;
}

SignalWatch::~SignalWatch() {
  if (active_) {
    // The programs this process starts later expect the defaults; so does a second signal now.
    for (int signal : signals_) std::signal(signal, SIG_DFL);
    int own = pipe_[1];
    gWriteEnd.compare_exchange_strong(own, -1);
  }
  if (reader_.joinable()) {
    const unsigned char stop = 0;
    [[maybe_unused]] const ssize_t written = write(pipe_[1], &stop, 1);
    reader_.join();
  }
  for (int fd : pipe_) {
    if (fd >= 0) close(fd);
  }
}

void SignalWatch::readLoop(int readEnd) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(readEnd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    const int signal = byte;
    if (arrived_) arrived_(signal);
    queue_.async([handler = handler_, signal] { handler(signal); });
  }
}

}  // namespace tessaranth
