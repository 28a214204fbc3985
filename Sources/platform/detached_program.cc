#include "platform/detached_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace tessaranth {

namespace {

// The spawn attributes and file actions of one start, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attributesReady_ = posix_spawnattr_init(&attributes_) == 0;
    actionsReady_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
    if (attributesReady_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ready() const { return attributesReady_ && actionsReady_; }
  posix_spawnattr_t* attributes() { return &attributes_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributesReady_ = false;
  bool actionsReady_ = false;
};

}  // namespace

DetachedChild launchDetached(const std::vector<std::string>& arguments,
                             const DetachedOptions& options) {
  if (arguments.empty() || arguments.front().empty()) return {0, EINVAL};
  SpawnSetup setup;
  if (!setup.ready()) return {0, ENOMEM};
  int failed = posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSID);
  if (options.quiet) {
    failed = failed
                 ? failed
                 : posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
    failed = failed
                 ? failed
                 : posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0);
    failed = failed ? failed : posix_spawn_file_actions_adddup2(setup.actions(), 1, 2);
  }
  // Sockets, the record files and the like stay ours, whether or not they were opened with
  // O_CLOEXEC.
  failed = failed ? failed : posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
  if (options.folder) {
    failed = failed
                 ? failed
                 : posix_spawn_file_actions_addchdir_np(setup.actions(), options.folder->c_str());
  }
  if (failed) return {0, failed};
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  failed = posix_spawnp(&pid, words.front().c_str(), setup.actions(), setup.attributes(),
                        argv.data(), environ);
  if (failed != 0) return {0, failed};
  // An opener may hand over to a program that lives as long as its window: a thread of its own
  // waits for it, so nothing here waits on it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {pid, 0};
}

bool launchDetached(const std::vector<std::string>& arguments) {
  return launchDetached(arguments, DetachedOptions{}).started();
}

}  // namespace tessaranth
