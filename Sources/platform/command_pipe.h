#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/executor.h"

namespace tessaranth {

// A developer's remote control for a running copy of the program: a named pipe (FIFO) whose
// every line is one command, handed to `run` on the given queue (the main queue) in the order
// the lines arrived. Anything that can write a file drives it (a shell redirection, a test
// script); writers may open, write and close it any number of times, because the pipe holds its
// own writing end; nothing is written back. A reader thread of the pipe's own waits on it, so the
// queue never blocks. A line longer than kLineMax bytes is dropped with one log line, and the part
// of a line held while it waits for its line feed never grows beyond that. The phone's and the
// viewer's debug pipes are both one of these.
//
// Thread-safe to create and destroy. Destroying it stops the reader; lines already queued still
// run, so `run` holds its target weakly. The FIFO stays on disk (the next start replaces it).
class CommandPipe {
 public:
  // One line for the owner's log, starting with the pipe's area ("phone debug: ...").
  using Log = std::function<void(const std::string& line)>;
  using Run = std::function<void(const std::string& line)>;

  static constexpr std::size_t kLineMax = 64 * 1024;

  // The bytes of a pipe made into commands: each line feed ends a line, which is decoded as UTF-8
  // (ill-formed bytes become U+FFFD) and trimmed of Unicode space separators and tabs at both
  // ends (a carriage return stays); an empty result is dropped. A line longer than kLineMax
  // bytes (before decoding, without its line feed) is dropped whole and reported once.
  class Lines {
   public:
    void append(std::string_view bytes, const std::function<void(std::string line)>& line,
                const std::function<void()>& dropped);
    // The bytes held of a line still waiting for its line feed.
    std::size_t pending() const { return partial_.size(); }

   private:
    void finish(const std::function<void(std::string line)>& line);

    std::string partial_;
    // Skipping the rest of a line that grew too long, up to its line feed.
    bool skipping_ = false;
  };

  // Removes whatever file is at `path`, makes a FIFO there (mode 0600), opens it for reading and
  // writing without blocking and starts reading it: logs "<area>: listening on <path>" (the
  // phone's pipe is "phone debug", the viewer's "viewer debug"). Nothing when the FIFO cannot be
  // made ("<area>: can't make <path>", as for a folder at the path), or when it cannot be opened
  // as a FIFO (no log line; the FIFO stays).
  static std::unique_ptr<CommandPipe> listen(const std::string& path, Executor& queue, Run run,
                                             Log log, std::string area = "phone debug");
  ~CommandPipe();
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;

  struct Reader;  // the reader thread's state
  // Use listen(); public for std::make_unique.
  struct Token {};
  CommandPipe(Token, std::unique_ptr<Reader> reader);

 private:
  std::unique_ptr<Reader> reader_;
};

}  // namespace tessaranth
