/*
 * Turns inotify events on one folder into handler calls on an executor. start() sets up the
 * descriptors and the watch, then the thread, which sleeps in poll until events or the stop signal
 * arrive. The destructor signals stop and joins.
 */
#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "platform/descriptor.h"
#include "platform/event_fd.h"

namespace tessaranth {

struct FolderWatch::Shared {
  Descriptor inotify;
  EventFd stop;
  Executor& queue;
  Handler handler;
  std::thread thread;

  Shared(int fd, Executor& q, Handler h) : inotify(fd), queue(q), handler(std::move(h)) {}

  void run() {
    // Events are only counted, never parsed: any of them means "look again".
    alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
    while (true) {
      pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stop is looked at first, so events still pending are dropped once it is signalled.
      if (fds[1].revents) return;
      bool any = false;
      // Reads until the non-blocking descriptor is empty, so a burst of events becomes one handler
      // call.
      while (true) {
        const auto count = ::read(inotify.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        any = true;
      }
      if (any) {
        // Checked again right before queueing, so a watch being destroyed queues nothing more.
        pollfd stopped = {stop.fd(), POLLIN, 0};
        if (::poll(&stopped, 1, 0) > 0) return;
        queue.async(handler);
      }
    }
  }
};

std::uint32_t FolderWatch::eventMask() {
  // IN_ONLYDIR is no event: it makes adding the watch fail when the path is not a directory.
  return IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF |
         IN_MOVE_SELF | IN_ONLYDIR;
}

FolderWatch::Result FolderWatch::start(const std::filesystem::path& folder, Executor& queue,
                                       Handler handler) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  auto shared = std::make_shared<Shared>(fd, queue, std::move(handler));
  if (!shared->stop.valid()) return std::make_error_code(std::errc::too_many_files_open);
  if (::inotify_add_watch(fd, folder.c_str(), eventMask()) < 0) {
    return std::error_code(errno, std::generic_category());
  }
  // Started last, as the error returns above destroy Shared and destroying a joinable std::thread
  // ends the process. The raw pointer holds because the destructor joins before releasing shared_.
  shared->thread = std::thread([raw = shared.get()] { raw->run(); });
  return std::unique_ptr<FolderWatch>(new FolderWatch(std::move(shared)));
}

FolderWatch::FolderWatch(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

FolderWatch::~FolderWatch() {
  shared_->stop.notify();
  if (shared_->thread.joinable()) shared_->thread.join();
}

}  // namespace tessaranth
