/*
 * Launches a program on the far side of a fresh pseudo-terminal and ties its life to one object.
 * `spawn` sets the terminal up, describes the child's start as spawn attributes and file actions,
 * and hands the PID and the master descriptor to a new `TerminalChild`. From then on `drain`
 * empties the master side, and the destructor calls it as well while it waits for the child to
 * end. `environmentWith` builds a list that can be passed as `environment`.
 */
#include "stats/terminal_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <thread>
#include <utility>

extern char** environ;

namespace tessaranth::test {

std::optional<TerminalChild> TerminalChild::spawn(const std::string& program,
                                                  const std::vector<std::string>& argv,
                                                  const std::filesystem::path& folder,
                                                  const std::vector<std::string>& environment) {
  // O_CLOEXEC keeps the master out of the spawned program, and O_NOCTTY keeps the terminal from
  // becoming the test's own controlling one.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::nullopt;
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    ::close(master);
    return std::nullopt;
  }
  const winsize size{24, 80, 0, 0};
  ::ioctl(master, TIOCSWINSZ, &size);

  // The child becomes a session leader first; then its first open of the terminal (without
  // O_NOCTTY) makes that terminal its controlling one, with its own group in the foreground.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added: descriptor 0 must be open before the next two
  // lines can copy it to output and error.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // Both arrays must end in a null pointer, and they only borrow the callers' strings, which
  // outlive the call.
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& item : environment) env.push_back(const_cast<char*>(item.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  const int failed =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    ::close(master);
    return std::nullopt;
  }
  return TerminalChild(pid, master, name);
}

// The source keeps -1 in both fields, so its destructor neither signals the child nor closes the
// descriptor.
TerminalChild::TerminalChild(TerminalChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      master_(std::exchange(other.master_, -1)),
      terminal_(std::move(other.terminal_)) {}

TerminalChild::~TerminalChild() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    bool ended = false;
    // Up to 300 rounds of 10 ms give the child about three seconds. Draining in each round lets a
    // program that still writes while it ends get past a full terminal buffer.
    for (int i = 0; i < 300 && !ended; ++i) {
      ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) {
        drain(std::chrono::milliseconds(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (master_ >= 0) ::close(master_);
}

void TerminalChild::drain(std::chrono::milliseconds timeout) {
  if (master_ < 0) return;
  pollfd fd{master_, POLLIN, 0};
  char buffer[4096];
  int wait = static_cast<int>(timeout.count());
  while (::poll(&fd, 1, wait) > 0 && (fd.revents & POLLIN) != 0) {
    if (::read(master_, buffer, sizeof buffer) <= 0) break;
    // Only the first poll may wait; later ones just take what is already there.
    wait = 0;
  }
}

std::vector<std::string> environmentWith(const std::vector<std::string>& drop,
                                         const std::vector<std::string>& add) {
  std::vector<std::string> out;
  for (char** item = environ; *item != nullptr; ++item) {
    const std::string entry(*item);
    // Without a '=', `find` gives npos and the whole entry counts as the name.
    const std::string name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& other : drop) dropped = dropped || other == name;
    if (!dropped) out.push_back(entry);
  }
  out.insert(out.end(), add.begin(), add.end());
  return out;
}

}  // namespace tessaranth::test
