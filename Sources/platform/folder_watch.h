#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <variant>

#include "base/executor.h"

namespace tessaranth {

// Tells when the list of files in one folder may have changed, through inotify: a file created,
// removed or renamed in or out, a file closed after writing (so a package rewritten in place is
// seen too), and the folder itself removed or renamed. Only the folder's own entries are
// watched, not its subfolders. Runs one small thread of its own that blocks in poll(2); each
// batch of events read at once becomes one call of the handler on the given queue.
class FolderWatch {
 public:
  using Handler = std::function<void()>;
  using Result = std::variant<std::unique_ptr<FolderWatch>, std::error_code>;

  // Starts watching; the error of inotify when the folder cannot be watched. `queue` must
  // outlive the watch.
  static Result start(const std::filesystem::path& folder, Executor& queue, Handler handler);

  // Stops the thread; no call is queued afterwards, but one already queued still runs, so the
  // handler holds its target weakly.
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The inotify events watched.
  static std::uint32_t eventMask();

 private:
  struct Shared;
  explicit FolderWatch(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessaranth
