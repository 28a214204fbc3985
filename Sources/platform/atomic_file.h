#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>

#include "platform/file_error.h"

namespace tessaranth {

// Replaces a file's contents as a whole: the bytes go to a temporary file with a unique name
// beside it, are flushed to the disk, and only then renamed over the file, whose folder is
// flushed in turn. Readers, and a machine that loses power, find the old contents or the new,
// never a mix or a stump; a write that fails removes its temporary file and leaves the old file
// as it was. Once the rename has put the new file in place the write is done: a folder that cannot
// be flushed then (one the process may write but not read) costs one log line, not a failure.
// Replacing needs the folder to be writable, and a symbolic link at the path is replaced, not
// followed. Thread-safe; blocks on the disk.
class AtomicFile {
 public:
  AtomicFile() = delete;

  enum class Access {
    ownerOnly,  // 0600 whatever the umask: the stores of keys and secrets
    usual,      // 0644 less the umask, as any file a program saves for its user
  };

  // One line for the program's log ("file: ...").
  using Log = std::function<void(std::string_view line)>;
  // The step that makes a rename durable: opens the folder and flushes it to the disk.
  using FlushFolder = std::function<std::optional<FileError>(const std::filesystem::path& folder)>;

  static std::optional<FileError> write(const std::filesystem::path& file,
                                        std::span<const std::uint8_t> contents, Access access,
                                        const Log& log);
  // The same with the folder's flush given, so that a test can make it fail.
  static std::optional<FileError> write(const std::filesystem::path& file,
                                        std::span<const std::uint8_t> contents, Access access,
                                        const Log& log, const FlushFolder& flush);
  // The real flush of a folder.
  static std::optional<FileError> flushFolder(const std::filesystem::path& folder);

  // Waits, at most `patience`, for the writes in progress to end, and keeps new ones from
  // starting while the hold lives. For a process about to end on a signal: it leaves a file
  // replaced or untouched, and no temporary file behind.
  using Hold = std::unique_lock<std::shared_timed_mutex>;
  static Hold holdWrites(std::chrono::milliseconds patience);
};

}  // namespace tessaranth
