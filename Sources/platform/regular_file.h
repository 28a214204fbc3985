#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaranth {

// The whole of a small file that other programs or users may have put anywhere (desktop entries,
// icon themes): read only when it is a regular file, after links, of at most a given size. It is
// opened without blocking and without becoming a controlling terminal, so a FIFO or a device under
// a file's name never stalls or disturbs the reading queue. The bytes are kept as they are. Any
// thread; blocks on the disk briefly.
struct RegularFile {
  std::string bytes;
  // The modification time, whole seconds since the epoch.
  std::int64_t modified = 0;

  // Nothing when the file is missing, unreadable, not a regular file or larger than `limit`.
  static std::optional<RegularFile> read(const std::filesystem::path& path, std::size_t limit);
};

}  // namespace tessaranth
