/*
 * Shows files by asking the desktop's file manager over the session bus, and falls back to
 * starting an opener program on the first file's folder. reveal() works out that folder before
 * anything else, so both the missing bus and the failed call can use the same fallback. The
 * outcome goes to the optional done callback, from the bus reply or straight from reveal().
 */
#include "platform/file_revealer.h"

#include <filesystem>

#include "platform/detached_program.h"
#include "platform/file_uri.h"

namespace tessaranth {

namespace {

const SystemBus::Interface kFileManager{"org.freedesktop.FileManager1",
                                        "/org/freedesktop/FileManager1",
                                        "org.freedesktop.FileManager1"};

// Starts `program folder` in a new session; false when it cannot be started.
bool openFolder(const std::string& program, const std::string& folder) {
  return launchDetached({program, folder});
}

class DesktopFileRevealer final : public FileRevealer {
 public:
  DesktopFileRevealer(std::shared_ptr<SystemBus> bus, std::string opener)
      : bus_(std::move(bus)), opener_(std::move(opener)) {}

  void reveal(const std::vector<std::string>& paths, Done done) override {
    if (paths.empty()) return;
    // "/home/u/a.txt" gives "/home/u", while a bare "a.txt" gives an empty folder and ends as
    // failed.
    auto folder = std::filesystem::path(paths.front()).parent_path().string();
    // Only an absolute folder reaches the opener, so it can never read as one of its options.
    if (folder.empty() || folder.front() != '/') {
      if (done) done(Outcome::failed);
      return;
    }
    // Captures copies and not `this`, because the bus reply may run it after reveal() has returned
    // and the revealer is gone.
    auto fallback = [opener = opener_, folder, done] {
      const bool opened = openFolder(opener, folder);
      if (done) done(opened ? Outcome::folderOpened : Outcome::failed);
    };
    if (!bus_) {
      fallback();
      return;
    }
    std::vector<std::string> uris;
    // The file manager gets every path, whereas the fallback opens only the folder of the first.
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
