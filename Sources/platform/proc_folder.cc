#include "platform/proc_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>

#include "platform/descriptor.h"

namespace tessaranth {

namespace {

// A stat line is a few hundred bytes; a workqueue thread's longer name still fits.
constexpr std::size_t kStatLimit = 4096;

using StatBuffer = std::array<char, kStatLimit>;
constexpr std::string_view kDeleted = " (deleted)";

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The stat line at `path` (relative to `dir`, or absolute) in `line`: its length, or nothing when
// the process is gone. The kernel hands the line over in one read, ending with its newline;
// stopping there saves the read that would only report the end of the file.
std::optional<std::size_t> readStat(int dir, const char* path, StatBuffer& line) {
  Descriptor file(::openat(dir, path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return std::nullopt;
  std::size_t length = 0;
  while (length < line.size()) {
    const auto count = ::read(file.get(), line.data() + length, line.size() - length);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // ESRCH: the process ended after the open.
    }
    if (count == 0) break;
    length += static_cast<std::size_t>(count);
    if (line[length - 1] == '\n') break;
  }
  return length;
}

// The file at `path` until its end, or until `enough`, shown each new piece, says that what was
// read suffices.
template <typename Enough>
std::optional<std::string> readFile(const char* path, Enough enough) {
  Descriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return std::nullopt;
  std::string bytes;
  std::array<char, 4096> chunk;
  while (true) {
    const auto count = ::read(file.get(), chunk.data(), chunk.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (count == 0) break;
    const std::string_view piece(chunk.data(), static_cast<std::size_t>(count));
    bytes += piece;
    if (enough(piece)) break;
  }
  return bytes;
}

std::optional<std::string> readLink(const std::filesystem::path& path) {
  std::array<char, PATH_MAX> buffer;
  const auto count = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (count <= 0 || static_cast<std::size_t>(count) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(count));
}

std::string entry(std::int32_t pid, const char* name) { return std::to_string(pid) + "/" + name; }

}  // namespace

ProcFolder::ProcFolder(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<std::int32_t> ProcFolder::pidOf(std::string_view name) {
  if (name.empty() || name.size() > 10) return std::nullopt;
  std::int32_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::vector<std::int32_t> ProcFolder::pids() const {
  std::vector<std::int32_t> pids;
  DirHandle dir(::opendir(root_.c_str()));
  if (!dir) return pids;
  while (const dirent* item = ::readdir(dir.get())) {
    if (auto pid = pidOf(item->d_name)) pids.push_back(*pid);
  }
  return pids;
}

std::vector<ProcStat> ProcFolder::stats() const {
  std::vector<ProcStat> stats;
  DirHandle dir(::opendir(root_.c_str()));
  if (!dir) return stats;
  const int fd = ::dirfd(dir.get());
  std::array<char, 32> path;
  // One buffer for every line: the snapshot should cost the kernel's time, not the allocator's.
  StatBuffer line;
  while (const dirent* item = ::readdir(dir.get())) {
    if (!pidOf(item->d_name)) continue;
    // Relative to the open folder: one lookup per process instead of the whole path.
    const auto written = std::snprintf(path.data(), path.size(), "%s/stat", item->d_name);
    if (written <= 0 || static_cast<std::size_t>(written) >= path.size()) continue;
    const auto length = readStat(fd, path.data(), line);
    if (!length) continue;
    if (auto stat = parseProcStat(std::string_view(line.data(), *length))) {
      stats.push_back(std::move(*stat));
    }
  }
  return stats;
}

std::optional<ProcStat> ProcFolder::stat(std::int32_t pid) const {
  StatBuffer line;
  const auto length = readStat(AT_FDCWD, (root_ / entry(pid, "stat")).c_str(), line);
  if (!length) return std::nullopt;
  return parseProcStat(std::string_view(line.data(), *length));
}

std::optional<std::string> ProcFolder::executable(std::int32_t pid) const {
  auto path = readLink(root_ / entry(pid, "exe"));
  if (!path) return std::nullopt;
  if (path->ends_with(kDeleted)) path->resize(path->size() - kDeleted.size());
  if (path->empty()) return std::nullopt;
  return path;
}

std::optional<std::vector<std::string>> ProcFolder::commandLine(std::int32_t pid) const {
  // The argument area can be megabytes long; reading stops once the arguments that count are in.
  std::size_t ends = 0;
  const auto bytes =
      readFile((root_ / entry(pid, "cmdline")).c_str(), [&ends](std::string_view piece) {
        ends += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\0'));
        return ends >= kMaxArguments;
      });
  if (!bytes) return std::nullopt;
  return splitCommandLine(*bytes);
}

std::optional<std::string> ProcFolder::workingDirectory(std::int32_t pid) const {
  return readLink(root_ / entry(pid, "cwd"));
}

std::vector<std::string> splitCommandLine(std::string_view bytes, std::size_t limit) {
  std::vector<std::string> arguments;
  while (!bytes.empty() && arguments.size() < limit) {
    const auto end = bytes.find('\0');
    arguments.emplace_back(bytes.substr(0, end));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return arguments;
}

}  // namespace tessaranth
