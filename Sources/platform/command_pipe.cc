#include "platform/command_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <thread>
#include <utility>

#include "platform/descriptor.h"
#include "platform/event_fd.h"

namespace tessaranth {

namespace {

// Unicode space separators (the ordinary space among them) and the horizontal tab; not the
// carriage return or other controls.
bool trimmable(gunichar c) { return c == '\t' || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR; }

std::string decodedAndTrimmed(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  const gchar* begin = valid;
  const gchar* end = valid + std::char_traits<char>::length(valid);
  while (begin < end && trimmable(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const gchar* last = g_utf8_prev_char(end);
    if (!trimmable(g_utf8_get_char(last))) break;
    end = last;
  }
  std::string text(begin, end);
  g_free(valid);
  return text;
}

}  // namespace

void CommandPipe::Lines::append(std::string_view bytes,
                                const std::function<void(std::string line)>& line,
                                const std::function<void()>& dropped) {
  while (!bytes.empty()) {
    const auto feed = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, feed);
    if (!skipping_) {
      if (partial_.size() + piece.size() > kLineMax) {
        // Too long to be a command: let it go now rather than hold it.
        partial_.clear();
        partial_.shrink_to_fit();
        skipping_ = true;
        dropped();
      } else {
        partial_.append(piece);
      }
    }
    if (feed == std::string_view::npos) return;
    if (skipping_) {
      skipping_ = false;
    } else {
      finish(line);
    }
    bytes.remove_prefix(feed + 1);
  }
}

void CommandPipe::Lines::finish(const std::function<void(std::string line)>& line) {
  std::string text = decodedAndTrimmed(partial_);
  partial_.clear();
  if (!text.empty()) line(std::move(text));
}

struct CommandPipe::Reader {
  Reader(int fd, Executor& q, Run r, Log l, std::string a)
      : pipe(fd), queue(q), run(std::move(r)), log(std::move(l)), area(std::move(a)) {}

  void read() {
    std::array<char, 16 * 1024> chunk{};
    while (true) {
      pollfd fds[2] = {{pipe.get(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      // Everything there is now, so that one write of several lines queues them all at once.
      while (true) {
        const auto count = ::read(pipe.get(), chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        lines.append(
            std::string_view(chunk.data(), static_cast<std::size_t>(count)),
            [this](std::string line) {
              queue.async([run = run, line = std::move(line)] { run(line); });
            },
            [this] {
              if (log) {
                log(area + ": dropped a line longer than " + std::to_string(kLineMax) + " bytes");
              }
            });
      }
    }
  }

  Descriptor pipe;
  EventFd stop;
  Executor& queue;
  const Run run;
  const Log log;
  const std::string area;
  Lines lines;
  std::thread thread;
};

std::unique_ptr<CommandPipe> CommandPipe::listen(const std::string& path, Executor& queue, Run run,
                                                 Log log, std::string area) {
  ::unlink(path.c_str());
  if (::mkfifo(path.c_str(), 0600) != 0) {
    if (log) log(area + ": can't make " + path);
    return nullptr;
  }
  // Read and write: the open does not wait for a writer, and a writer closing never reads as
  // the end. Not through a link, and only a FIFO: a regular file would always read as ready.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  auto reader = std::make_unique<Reader>(fd, queue, std::move(run), log, area);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || !reader->stop.valid()) {
    return nullptr;
  }
  reader->thread = std::thread([raw = reader.get()] { raw->read(); });
  if (log) log(reader->area + ": listening on " + path);
  return std::make_unique<CommandPipe>(Token{}, std::move(reader));
}

CommandPipe::CommandPipe(Token, std::unique_ptr<Reader> reader) : reader_(std::move(reader)) {}

CommandPipe::~CommandPipe() {
  reader_->stop.notify();
  if (reader_->thread.joinable()) reader_->thread.join();
}

}  // namespace tessaranth
