#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor.h"

namespace tessaranth {

std::optional<RegularFile> RegularFile::read(const std::filesystem::path& path, std::size_t limit) {
  // Checked before opening, so that a device is never opened at all; checked again on the open
  // descriptor, because the name may have been replaced in between.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > limit) return std::nullopt;

  RegularFile file;
  file.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  file.bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  while (true) {
    const auto count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    file.bytes.append(buffer, static_cast<std::size_t>(count));
    // A file that grows while it is read is held to the same limit.
    if (file.bytes.size() > limit) return std::nullopt;
  }
  return file;
}

}  // namespace tessaranth
