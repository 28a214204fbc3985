#include "platform/detached_program.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace tessaranth {

bool launchDetached(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front().empty()) return false;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attributes);
    return false;
  }
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // Sockets, the record files and the like stay ours, whether or not they were opened with
  // O_CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed =
      posix_spawnp(&pid, words.front().c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return false;
  // An opener may hand over to a program that lives as long as its window: a thread of its own
  // waits for it, so nothing here waits on it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace tessaranth
