#include "wire/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/atomic_file.h"
#include "platform/descriptor.h"
#include "wire/log.h"

namespace tessaranth {

namespace {

// The default argument is evaluated at each call, so it picks up the errno of the system call that
// just failed; callers must make no other system call in between.
std::optional<FileError> failure(std::string operation, const std::filesystem::path& path,
                                 int error = errno) {
  return FileError{std::move(operation), path, std::error_code(error, std::system_category())};
}

class PosixPrivateFiles final : public PrivateFiles {
 public:
  ReadResult read(const std::filesystem::path& file) override {
    ReadResult result;
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) {
        result.missing = true;
      } else {
        result.error = failure("open", file);
      }
      return result;
    }
    // Collected apart from the result, so an error halfway through returns no partial contents. An
    // empty file yields present but empty contents, which differs from `missing`.
    Bytes contents;
    std::uint8_t buffer[16384];
    for (;;) {
      const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
      if (count < 0) {
        if (errno == EINTR) continue;
        result.error = failure("read", file);
        return result;
      }
      if (count == 0) break;
      contents.insert(contents.end(), buffer, buffer + count);
    }
    result.contents = std::move(contents);
    return result;
  }

  std::optional<FileError> writeAtomically(const std::filesystem::path& file,
                                           ByteView contents) override {
    return AtomicFile::write(file, contents, AtomicFile::Access::ownerOnly, Log::info);
  }

  std::optional<FileError> createDirectories(const std::filesystem::path& folder) override {
    // Walks the path from its top, so each parent exists before its child: "a/b" tries "a", then
    // "a/b". A failure midway leaves the folders already made, and an empty path succeeds without
    // doing anything.
    std::filesystem::path current;
    for (const auto& part : folder) {
      current /= part;
      if (::mkdir(current.c_str(), 0700) == 0) {
        // mkdir applies the umask; a folder we create is exactly 0700.
        if (::chmod(current.c_str(), 0700) != 0) return failure("chmod", current);
        continue;
      }
      if (errno != EEXIST) return failure("mkdir", current);
      // EEXIST also comes back for a plain file, hence the check. stat follows symbolic links, so
      // a link to a folder is accepted.
      struct stat info {};
      if (::stat(current.c_str(), &info) != 0) return failure("stat", current);
      // ENOTDIR is passed explicitly because the stat succeeded and left no meaningful errno.
      if (!S_ISDIR(info.st_mode)) return failure("mkdir", current, ENOTDIR);
    }
    return std::nullopt;
  }

  std::optional<FileError> rename(const std::filesystem::path& from,
                                  const std::filesystem::path& to) override {
    // POSIX rename replaces an existing file at `to`; an error names only `from`.
    if (::rename(from.c_str(), to.c_str()) != 0) return failure("rename", from);
    return std::nullopt;
  }
};

class DiscardingPrivateFiles final : public PrivateFiles {
 public:
  ReadResult read(const std::filesystem::path&) override {
    ReadResult result;
    // Reported as missing rather than as an error, so a caller sees an ordinary absent file.
    result.missing = true;
    return result;
  }
  std::optional<FileError> writeAtomically(const std::filesystem::path&, ByteView) override {
    return std::nullopt;
  }
  std::optional<FileError> createDirectories(const std::filesystem::path&) override {
    return std::nullopt;
  }
  std::optional<FileError> rename(const std::filesystem::path&,
                                  const std::filesystem::path&) override {
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<PrivateFiles> PrivateFiles::posix() {
  return std::make_shared<PosixPrivateFiles>();
}

std::shared_ptr<PrivateFiles> PrivateFiles::discarding() {
  return std::make_shared<DiscardingPrivateFiles>();
}

}  // namespace tessaranth
