/*
 * Starts a program with posix_spawn, exchanges lines with it and reaps it. spawn() sets up the two
 * channels and hands the parent's ends and the PID to the object, which owns them from then on. A
 * wait that succeeds sets pid_ to -1, as stop() does, and closed descriptors become -1 too, so
 * later calls can tell what is left to do and no PID is signalled after it was reaped.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <utility>

extern char** environ;

namespace tessaranth::test {

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv) {
  int toChild[2];
  int fromChild[2];
  // Input is a socket pair so that writing to a child that died fails instead of raising SIGPIPE.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0) return std::nullopt;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so of these channels the child keeps just its
  // descriptors 0 and 1. If it also held the parent's end of its own input, it would not see end
  // of file when the parent closes that end.
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  // The signals a test ends its child with start at their defaults: a runner may ignore them (a
  // shell's background job ignores SIGINT, nohup SIGHUP), and the program keeps what it inherits
  // ignored. A test that wants one ignored says so in the child (a shell's `trap ''`).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int failed = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // posix_spawn returns the error number itself. The child's ends are closed by now on both
  // outcomes: while the parent held the pipe's write end, readLine() would see no end of output
  // after the child ended.
  if (failed != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return std::nullopt;
  }
  return ChildProcess(pid, toChild[1], fromChild[0]);
}

std::optional<ChildProcess> ChildProcess::spawnReady(const std::vector<std::string>& argv,
                                                     const std::string& what) {
  auto process = spawn(argv);
  if (!process) {
    ADD_FAILURE() << "cannot start " << argv.front() << " for " << what;
    return std::nullopt;
  }
  const auto line = process->readLine();
  if (line != "ready") {
    ADD_FAILURE() << what << " did not start: " << line.value_or("(no output)");
    // Leaving here destroys the local process, and its destructor stops and reaps the child.
    return std::nullopt;
  }
  return process;
}

// The moved-from object is left with -1 in pid_ and both descriptors, so its destructor neither
// signals the child nor closes what the new object owns.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      buffered_(std::move(other.buffered_)) {}

ChildProcess::~ChildProcess() { stop(); }

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Buffered lines come first, even once the output has ended. If one read brings "ready\nab",
    // this call returns "ready" and "ab" waits for the rest of its line; a last line without a
    // newline is not returned.
    if (auto end = buffered_.find('\n'); end != std::string::npos) {
      auto line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{output_, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, and the deadline check above decides
    // whether to wait on.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    auto count = ::read(output_, chunk, sizeof chunk);
    if (count <= 0) {
      ::close(output_);
      output_ = -1;
      continue;
    }
    buffered_.append(chunk, static_cast<std::size_t>(count));
  }
}

bool ChildProcess::writeLine(const std::string& line) {
  if (input_ < 0) return false;
  auto text = line + "\n";
  const char* data = text.data();
  auto left = text.size();
  while (left > 0) {
    auto written = ::send(input_, data, left, MSG_NOSIGNAL);
    if (written <= 0) return false;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

std::optional<int> ChildProcess::terminateWith(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, signal);
  return waitForExit(timeout);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once reaped, the PID may be given to another process, so it is forgotten at once.
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void ChildProcess::stop() {
  // Closing the input first lets a child that reads to end of file finish by itself. The wait
  // below is 300 rounds of 10 ms, about 3 s.
  if (input_ >= 0) ::close(std::exchange(input_, -1));
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Give it a few seconds to end cleanly, then insist.
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  if (output_ >= 0) ::close(std::exchange(output_, -1));
}

}  // namespace tessaranth::test
