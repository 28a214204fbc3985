#include "platform/proc_stat_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/proc_folder.h"

namespace tessaranth {

std::size_t ProcStatFiles::defaultKeep() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  constexpr rlim_t kUnlimited = rlim_t(1) << 20;
  const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? kUnlimited : limit.rlim_cur;
  return static_cast<std::size_t>(std::min(soft, kUnlimited) / 2);
}

ProcStatFiles::ProcStatFiles(std::filesystem::path root, std::optional<std::size_t> keep)
    : root_(std::move(root)), keep_(keep.value_or(defaultKeep())), dir_(::opendir(root_.c_str())) {}

ProcStatFiles::~ProcStatFiles() {
  closeAll(kept_);
  closeAll(next_);
}

void ProcStatFiles::closeAll(std::vector<Kept>& files) {
  for (const Kept& file : files) {
    if (file.fd >= 0) ::close(file.fd);
  }
  files.clear();
}

std::optional<std::size_t> ProcStatFiles::readLine(int fd) {
  // The kernel hands the line over in one read, ending with its newline; stopping there saves
  // the read that would only report the end of the file.
  std::size_t length = 0;
  while (length < line_.size()) {
    const auto count =
        ::pread(fd, line_.data() + length, line_.size() - length, static_cast<off_t>(length));
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // ESRCH: the process was reaped.
    }
    if (count == 0) break;
    length += static_cast<std::size_t>(count);
    if (line_[length - 1] == '\n') break;
  }
  if (length == 0) return std::nullopt;
  return length;
}

std::optional<std::size_t> ProcStatFiles::pass(
    const std::function<void(std::int32_t pid, std::string_view line)>& each) {
  if (!dir_) dir_.reset(::opendir(root_.c_str()));
  if (!dir_) return std::nullopt;
  ::rewinddir(dir_.get());
  listing_.clear();
  while (const dirent* item = ::readdir(dir_.get())) {
    if (const auto pid = ProcFolder::pidOf(item->d_name)) listing_.push_back(*pid);
  }
  // procfs lists in pid order already; another folder (a test's) may not.
  if (!std::is_sorted(listing_.begin(), listing_.end())) {
    std::sort(listing_.begin(), listing_.end());
  }
  listing_.erase(std::unique(listing_.begin(), listing_.end()), listing_.end());

  // What a pass cut short left behind (an `each` that threw) is simply opened again.
  closeAll(next_);
  const int dirFd = ::dirfd(dir_.get());
  std::array<char, 24> path{};
  auto kept = kept_.begin();
  for (const std::int32_t pid : listing_) {
    // Files of pids no longer listed: their processes ended.
    for (; kept != kept_.end() && kept->pid < pid; ++kept) {
      if (kept->fd >= 0) ::close(kept->fd);
      kept->fd = -1;
    }
    int fd = -1;
    if (kept != kept_.end() && kept->pid == pid) {
      fd = kept->fd;
      kept->fd = -1;
      ++kept;
    }
    std::optional<std::size_t> length;
    if (fd >= 0) {
      length = readLine(fd);
      if (!length) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd < 0) {
      // Relative to the open root: one lookup per process instead of the whole path.
      const auto written = std::snprintf(path.data(), path.size(), "%d/stat", pid);
      if (written <= 0 || static_cast<std::size_t>(written) >= path.size()) continue;
      fd = ::openat(dirFd, path.data(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) continue;
      length = readLine(fd);
      if (!length) {
        ::close(fd);
        continue;
      }
    }
    if (next_.size() < keep_) {
      next_.push_back({pid, fd});
    } else {
      ::close(fd);
    }
    each(pid, std::string_view(line_.data(), *length));
  }
  for (; kept != kept_.end(); ++kept) {
    if (kept->fd >= 0) ::close(kept->fd);
  }
  kept_.clear();
  std::swap(kept_, next_);
  return listing_.size();
}

}  // namespace tessaranth
