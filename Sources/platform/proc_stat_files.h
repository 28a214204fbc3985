#pragma once

#include <dirent.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tessaranth {

// The stat line of every process, pass after pass, for a reader that needs all of them each time
// (the statistics' process pass). Most of what one read of a /proc file costs is the path walk,
// the open and the close, not the line itself: so each process's file stays open between passes
// and is read again from offset 0. procfs ties an open file to the process it was opened for: once
// that process has been reaped, a read fails (ESRCH) even when its pid now names a new process, so
// a kept file never shows another process. A kept file that fails is closed and the pid's file is
// opened afresh in the same pass.
//
// At most `keep` files stay open (by default half the soft RLIMIT_NOFILE, so that the rest of the
// program keeps its share), the others are opened and closed per pass. A file is closed as soon as
// its pid leaves the listing, and all of them when the object goes. After its first passes a pass
// allocates nothing. Never throws; one thread at a time.
class ProcStatFiles {
 public:
  // Half the soft limit on open files.
  static std::size_t defaultKeep();

  explicit ProcStatFiles(std::filesystem::path root = "/proc",
                         std::optional<std::size_t> keep = std::nullopt);
  ~ProcStatFiles();
  ProcStatFiles(const ProcStatFiles&) = delete;
  ProcStatFiles& operator=(const ProcStatFiles&) = delete;

  // Lists the numeric entries of the root and hands `each` the pid and stat line (as read, not
  // parsed; valid during the call only) of every one whose line could be read, in pid order. A
  // process that ended since the listing is left out. Returns the count of listed entries, or
  // nothing when the root cannot be listed.
  std::optional<std::size_t> pass(
      const std::function<void(std::int32_t pid, std::string_view line)>& each);

  // The files kept open now.
  std::size_t kept() const { return kept_.size(); }

 private:
  struct Kept {
    std::int32_t pid = 0;
    int fd = -1;
  };
  struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };

  // The line of open file `fd` from its start into `line_`: its length, or nothing when the read
  // fails (the process ended).
  std::optional<std::size_t> readLine(int fd);
  static void closeAll(std::vector<Kept>& files);

  const std::filesystem::path root_;
  const std::size_t keep_;
  std::unique_ptr<DIR, DirCloser> dir_;
  std::vector<std::int32_t> listing_;
  // Sorted by pid. A pass moves the files it keeps from `kept_` to `next_`, then swaps them.
  std::vector<Kept> kept_;
  std::vector<Kept> next_;
  // A stat line is a few hundred bytes; a workqueue thread's longer name still fits.
  std::array<char, 4096> line_{};
};

}  // namespace tessaranth
