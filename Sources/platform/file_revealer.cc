#include "platform/file_revealer.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/file_uri.h"

extern char** environ;

namespace tessaranth {

namespace {

const SystemBus::Interface kFileManager{"org.freedesktop.FileManager1",
                                        "/org/freedesktop/FileManager1",
                                        "org.freedesktop.FileManager1"};

// Starts `program folder` in a new session; false when it cannot be started.
bool openFolder(const std::string& program, const std::string& folder) {
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> words{program, folder};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed =
      posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return false;
  // The opener may hand over to a file manager that lives as long as its window: a thread of its
  // own waits for it, so it never stays a zombie and nothing here waits on it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

class DesktopFileRevealer final : public FileRevealer {
 public:
  DesktopFileRevealer(std::shared_ptr<SystemBus> bus, std::string opener)
      : bus_(std::move(bus)), opener_(std::move(opener)) {}

  void reveal(const std::vector<std::string>& paths, Done done) override {
    if (paths.empty()) return;
    auto folder = std::filesystem::path(paths.front()).parent_path().string();
    // Only an absolute folder reaches the opener, so it can never read as one of its options.
    if (folder.empty() || folder.front() != '/') {
      if (done) done(Outcome::failed);
      return;
    }
    auto fallback = [opener = opener_, folder, done] {
      const bool opened = openFolder(opener, folder);
      if (done) done(opened ? Outcome::folderOpened : Outcome::failed);
    };
    if (!bus_) {
      fallback();
      return;
    }
    std::vector<std::string> uris;
    for (const auto& path : paths) uris.push_back(fileUri(path));
    bus_->callMethod(kFileManager, "ShowItems", {std::move(uris), std::string()},
                     [fallback, done](std::optional<std::vector<SystemBus::Value>> reply) {
                       if (!reply) {
                         fallback();
                         return;
                       }
                       if (done) done(Outcome::shownInFileManager);
                     });
  }

 private:
  std::shared_ptr<SystemBus> bus_;
  std::string opener_;
};

}  // namespace

std::shared_ptr<FileRevealer> FileRevealer::open(std::shared_ptr<SystemBus> sessionBus,
                                                 std::string opener) {
  return std::make_shared<DesktopFileRevealer>(std::move(sessionBus), std::move(opener));
}

}  // namespace tessaranth
