#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <vector>

#include "base/never_destroyed.h"
#include "platform/descriptor.h"

namespace tessaranth {

namespace {

// Writers share it; a hold takes it alone. Never destroyed: a signal's queue may hold it while
// the process exits.
std::shared_timed_mutex& writesGate() {
  static NeverDestroyed<std::shared_timed_mutex> gate;
  return gate.get();
}

std::optional<FileError> failure(std::string operation, const std::filesystem::path& path,
                                 int error = errno) {
  return FileError{std::move(operation), path, std::error_code(error, std::system_category())};
}

// The process's umask as the kernel reports it: reading it with umask(2) would set it for a
// moment, and a file another thread creates in that moment would take the wrong mode.
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) != 0) continue;
    const std::size_t start = line.find_first_not_of(" \t", 6);
    unsigned value = 0;
    if (start != std::string::npos &&
        std::from_chars(line.data() + start, line.data() + line.size(), value, 8).ec ==
            std::errc()) {
      return static_cast<mode_t>(value & 0777);
    }
    break;
  }
  // The common default, should /proc not be there.
  return 022;
}

}  // namespace

std::optional<FileError> AtomicFile::write(const std::filesystem::path& file,
                                           std::span<const std::uint8_t> contents, Access access,
                                           const Log& log) {
  return write(file, contents, access, log, flushFolder);
}

std::optional<FileError> AtomicFile::write(const std::filesystem::path& file,
                                           std::span<const std::uint8_t> contents, Access access,
                                           const Log& log, const FlushFolder& flush) {
  const std::shared_lock writing(writesGate());
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  std::string name = (folder / (file.filename().string() + ".XXXXXX")).string();
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  // mkostemp creates the file with mode 0600 and a name no one else can have chosen.
  Descriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return failure("create a temporary file beside", file);
  const std::filesystem::path temporary(pattern.data());

  auto abandon = [&](std::string operation) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failure(std::move(operation), temporary, error);
  };
  // A secret file is the owner's alone whatever the umask or an odd mkstemp did; any other takes
  // the mode a plain new file would have had.
  const mode_t mode = access == Access::ownerOnly ? 0600 : (0644 & ~currentUmask());
  if (::fchmod(fd.get(), mode) != 0) return abandon("chmod");
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t count = ::write(fd.get(), contents.data() + written, contents.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return abandon("write");
    }
    written += static_cast<std::size_t>(count);
  }
  if (::fsync(fd.get()) != 0) return abandon("fsync");
  if (fd.close() != 0) return abandon("close");
  if (::rename(temporary.c_str(), file.c_str()) != 0) return abandon("rename");

  // The new file is in place: the write is done. Only its durability over a power loss is in
  // doubt when the folder cannot be flushed.
  if (const std::optional<FileError> error = flush(folder)) {
    log("file: replaced " + file.string() + ", but could not flush its folder (" +
        error->describe() + ")");
  }
  return std::nullopt;
}

std::optional<FileError> AtomicFile::flushFolder(const std::filesystem::path& folder) {
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return failure("open folder", folder);
  if (::fsync(directory.get()) != 0) return failure("fsync folder", folder);
  return std::nullopt;
}

AtomicFile::Hold AtomicFile::holdWrites(std::chrono::milliseconds patience) {
  Hold hold(writesGate(), std::defer_lock);
  // A write stuck on a dead disk must not keep the process from ending.
  [[maybe_unused]] const bool held = hold.try_lock_for(patience);
  return hold;
}

}  // namespace tessaranth
