#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_error.h"
#include "wire/bytes.h"

namespace tessaranth {

// The files of stores that hold keys and secrets (pairing.json, viewer.json): readable by this
// user only, and never half-written. An interface so that tests can produce failures that real
// permissions cannot (tests run as root). Thread-safe; calls block on the disk, so they belong on
// a writer queue, not on a link's queue.
class PrivateFiles {
 public:
  virtual ~PrivateFiles() = default;

  struct ReadResult {
    // Exactly one of: the contents, `missing` (no such file), or the error.
    std::optional<Bytes> contents;
    bool missing = false;
    std::optional<FileError> error;
  };
  virtual ReadResult read(const std::filesystem::path& file) = 0;

  // Creates a temporary file with a unique name and mode 0600 beside `file`, writes and syncs it,
  // renames it over `file` and syncs the folder: readers see the old or the new contents, never a
  // mix, and other users never see the contents at all.
  virtual std::optional<FileError> writeAtomically(const std::filesystem::path& file,
                                                   ByteView contents) = 0;

  // Creates the folder and any missing parents with mode 0700; folders that exist keep their
  // permissions.
  virtual std::optional<FileError> createDirectories(const std::filesystem::path& folder) = 0;

  virtual std::optional<FileError> rename(const std::filesystem::path& from,
                                          const std::filesystem::path& to) = 0;

  // The real POSIX implementation.
  static std::shared_ptr<PrivateFiles> posix();
  // Files that are never there: every read finds nothing, and writes, folders and renames
  // succeed without touching the disk. For a run that draws sample state over a store and must
  // leave the user's files as they are (the snapshot command).
  static std::shared_ptr<PrivateFiles> discarding();
};

}  // namespace tessaranth
