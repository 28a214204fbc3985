#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/executor.h"
#include "platform/readable_watch.h"
#include "wire/bytes.h"

namespace tessaranth {

// The apps service's test command pipe (TESSARANTH_APPS_CMDS): a named pipe of this user's that a
// test script writes "seen <app name>" lines into, so that the service treats that app as just
// activated. Any process of this user can write there, so each read is parsed on its own and
// anything but a whole "seen" line is ignored. An existing file at the path is replaced only when
// it is a named pipe owned by this user; anything else stays, and no pipe is opened. The
// descriptor is watched on `queue` (the apps service's main queue), where `seen` runs.
class AppsTestCommands {
 public:
  using Seen = std::function<void(const std::string& name)>;

  // The most bytes one read takes.
  static constexpr std::size_t kReadLimit = 1024;

  // Creates the pipe at `path` (mode 0600) and watches it; nothing, with one log line, when it
  // cannot.
  static std::unique_ptr<AppsTestCommands> listen(const std::string& path,
                                                  std::shared_ptr<Executor> queue, Seen seen,
                                                  ReadableWatchFactory watches = pollingWatches());
  ~AppsTestCommands();
  AppsTestCommands(const AppsTestCommands&) = delete;
  AppsTestCommands& operator=(const AppsTestCommands&) = delete;

  // The app names of the "seen" lines of one read: UTF-8 with invalid sequences replaced, split
  // at line feeds, empty lines dropped, each name trimmed of spaces and tabs; an empty name counts
  // as no command.
  static std::vector<std::string> seenNames(ByteView chunk);

  // Use listen().
  AppsTestCommands(int fd, Seen seen);

 private:
  void readable();

  const int fd_;
  const Seen seen_;
  std::unique_ptr<ReadableWatch> watch_;
  std::shared_ptr<bool> alive_;  // the watch's calls run only while it is set
};

}  // namespace tessaranth
