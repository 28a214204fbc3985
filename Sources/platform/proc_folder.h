#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/proc_stat.h"

namespace tessaranth {

// The system's one reader of /proc: the numeric entries of its root folder and, per process, the
// stat line, the executable, the command line and the working folder. Tests hand it a fixture
// folder instead of "/proc". It reads only, keeps nothing but its root, never throws and never
// logs; a process that ends between the listing and a read, or that this user may not look
// into, simply comes back absent. /proc/<pid>/environ is never read. Any thread.
class ProcFolder {
 public:
  // Arguments beyond these never decide what a process is.
  static constexpr std::size_t kMaxArguments = 64;

  explicit ProcFolder(std::filesystem::path root = "/proc");

  // A root entry's name as a pid: decimal digits only, above 0; nothing for any other name.
  static std::optional<std::int32_t> pidOf(std::string_view name);

  const std::filesystem::path& root() const { return root_; }

  // Every numeric entry of the root, in the folder's order.
  std::vector<std::int32_t> pids() const;
  // The stat line of every process, parsed once, in the folder's order; a process that vanished
  // or whose line does not parse is left out.
  std::vector<ProcStat> stats() const;
  std::optional<ProcStat> stat(std::int32_t pid) const;

  // The executable's path from the "exe" link, without the " (deleted)" that the kernel appends
  // once the file is gone. Absent for another user's process and for kernel threads.
  std::optional<std::string> executable(std::int32_t pid) const;
  // The first kMaxArguments arguments of "cmdline", as bytes; empty for a kernel thread.
  std::optional<std::vector<std::string>> commandLine(std::int32_t pid) const;
  // The "cwd" link; absent when it is empty or fills a PATH_MAX buffer (it may be cut).
  std::optional<std::string> workingDirectory(std::int32_t pid) const;

 private:
  std::filesystem::path root_;
};

// The arguments in the bytes of a cmdline file: each one ended by a NUL (the last one's NUL may
// be missing: a process can rewrite its argument area), two NULs in a row giving an empty
// argument; at most `limit` of them.
std::vector<std::string> splitCommandLine(std::string_view bytes,
                                          std::size_t limit = ProcFolder::kMaxArguments);

}  // namespace tessaranth
