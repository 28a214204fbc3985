/*
 * Moves one regular file into a folder without replacing anything, trying the cheap ways first.
 * moveNoReplace opens and checks the source, narrows its mode and syncs it, then runs the steps: a
 * rename, a hard link, and copies where neither works. The Step values steer the chain: nameTaken
 * ends it, unsupported or otherFileSystem leads on, and other errors leave through fail() as
 * exceptions. The source is unlinked only after the file stands under its new name.
 */
#include "platform/file_mover.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/descriptor.h"

namespace tessaranth {

namespace {

namespace fs = std::filesystem;
using NoReplaceSteps::Step;

constexpr mode_t kSavedMode = 0600;
constexpr std::size_t kCopyPiece = 1 << 20;

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A new name is an entry of the directory, which syncing the file's data does not cover, so the
// folder needs its own fsync.
void syncFolder(int folder) {
  if (::fsync(folder) != 0) fail(errno, "fsync of the downloads folder");
}

// ENOENT counts as success: the source is to be gone, and it already is.
void unlinkSource(const fs::path& from) {
  if (::unlink(from.c_str()) != 0 && errno != ENOENT) fail(errno, "unlink " + from.string());
}

// Copies the whole source into `target` and syncs it.
void copyInto(int source, int target) {
  // The descriptor is the caller's and may stand anywhere, so the copy starts by rewinding it.
  if (::lseek(source, 0, SEEK_SET) != 0) fail(errno, "seek");
  bool plain = false;
  while (!plain) {
    // With null offsets the kernel advances both file positions, so each call goes on where the
    // last one ended, also after a short copy. Zero means the end of the source.
    const ssize_t n = ::copy_file_range(source, nullptr, target, nullptr, kCopyPiece, 0);
    if (n == 0) break;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These errors say that the kernel or the file systems cannot do this kind of copy, not that
    // the data is bad, so the read and write loop takes over.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      plain = true;
      break;
    }
    fail(errno, "copy");
  }
  if (plain) {
    // copy_file_range may have moved part of the data before giving up; start over.
    if (::lseek(source, 0, SEEK_SET) != 0 || ::ftruncate(target, 0) != 0 ||
        ::lseek(target, 0, SEEK_SET) != 0) {
      fail(errno, "copy");
    }
    std::vector<char> buffer(kCopyPiece);
    for (;;) {
      const ssize_t n = ::read(source, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno, "read");
      }
      // write may take less than asked: if it accepts 4096 of 10000 bytes, the next turn starts at
      // byte 4096 with 5904 left.
      for (ssize_t written = 0; written < n;) {
        const ssize_t w =
            ::write(target, buffer.data() + written, static_cast<size_t>(n - written));
        if (w < 0) {
          if (errno == EINTR) continue;
          fail(errno, "write");
        }
        written += w;
      }
    }
  }
  struct stat from {
  }, to{};
  if (::fstat(source, &from) != 0 || ::fstat(target, &to) != 0) fail(errno, "stat");
  // Catches a source whose size no longer matches what was copied. Throwing here keeps the callers
  // from reaching unlinkSource.
  if (from.st_size != to.st_size) fail(EIO, "copy came out short");
  if (::fdatasync(target) != 0) fail(errno, "fdatasync");
}

// EINVAL is among them because renameat2 reports a flag the file system does not support that way.
bool lacksFeature(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

class LinuxFileMover final : public FileMover {
 public:
  Outcome moveNoReplace(const fs::path& from, const fs::path& folderPath,
                        const std::string& name) override {
    // O_NOFOLLOW makes the open fail when the last component of the path is a symbolic link.
    Descriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid()) fail(errno, "open " + from.string());
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) fail(errno, "stat " + from.string());
    if (!S_ISREG(info.st_mode)) fail(EINVAL, from.string() + " is not a regular file");
    // The mode travels with a rename or link: make sure nothing saved is ever executable.
    if (::fchmod(source.get(), kSavedMode) != 0) fail(errno, "chmod " + from.string());
    // Rename and link carry the same file over, so its data must be on disk before they give it
    // the new name.
    if (::fdatasync(source.get()) != 0) fail(errno, "fdatasync " + from.string());
    Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) fail(errno, "open " + folderPath.string());

    Step step = NoReplaceSteps::rename(from, folder.get(), name);
    if (step == Step::unsupported) step = NoReplaceSteps::linkThenUnlink(from, folder.get(), name);
    if (step == Step::otherFileSystem) {
      step = NoReplaceSteps::anonymousCopy(source.get(), from, folder.get(), name);
    }
    // Also reached straight from linkThenUnlink: where hard links are unsupported, anonymousCopy
    // is passed over, as it too ends in a linkat. From another file system the way is rename,
    // anonymousCopy, then this step if O_TMPFILE is unsupported.
    if (step == Step::unsupported || step == Step::otherFileSystem) {
      step = NoReplaceSteps::exclusiveCopy(source.get(), from, folder.get(), name);
    }
    if (step == Step::nameTaken) return Outcome::nameTaken;
    if (step != Step::done) fail(EOPNOTSUPP, "no way to save into " + folderPath.string());
    syncFolder(folder.get());
    return Outcome::moved;
  }
};

}  // namespace

std::shared_ptr<FileMover> FileMover::system() {
  // One instance serves all callers; it has no fields, and C++ makes the initialisation of a local
  // static thread-safe.
  static const auto mover = std::make_shared<LinuxFileMover>();
  return mover;
}

namespace NoReplaceSteps {

Step rename(const fs::path& from, int folder, const std::string& name) {
  if (::renameat2(AT_FDCWD, from.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
    return Step::done;
  }
  // Kept in a local at once, because later library calls may overwrite errno.
  const int error = errno;
  if (error == EEXIST) return Step::nameTaken;
  if (error == EXDEV) return Step::otherFileSystem;
  if (lacksFeature(error)) return Step::unsupported;
  fail(error, "rename " + from.string());
}

Step linkThenUnlink(const fs::path& from, int folder, const std::string& name) {
  if (::linkat(AT_FDCWD, from.c_str(), folder, name.c_str(), 0) != 0) {
    const int error = errno;
    if (error == EEXIST) return Step::nameTaken;
    if (error == EXDEV) return Step::otherFileSystem;
    // File systems without hard links (FAT, some FUSE) say EPERM.
    if (error == EPERM || error == EMLINK || lacksFeature(error)) return Step::unsupported;
    fail(error, "link " + from.string());
  }
  // For a moment the file has both names, so a crash between the two calls leaves an extra name
  // rather than losing the data.
  unlinkSource(from);
  return Step::done;
}

Step anonymousCopy(int source, const fs::path& from, int folder, const std::string& name) {
  Descriptor copy(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kSavedMode));
  if (!copy.valid()) {
    const int error = errno;
    // Kernels without O_TMPFILE see an attempt to open a directory for writing and answer EISDIR.
    if (error == EISDIR || lacksFeature(error)) return Step::unsupported;
    fail(error, "unnamed file in the downloads folder");
  }
  copyInto(source, copy.get());
  // linkat with AT_EMPTY_PATH needs a capability; the /proc link of the descriptor does not.
  const std::string self = "/proc/self/fd/" + std::to_string(copy.get());
  // AT_SYMLINK_FOLLOW is needed to link the open file behind the /proc entry instead of the entry
  // itself. linkat never replaces an existing name.
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int error = errno;
    // The unnamed copy vanishes when its descriptor closes.
    if (error == EEXIST) return Step::nameTaken;
    fail(error, "link the copy of " + from.string());
  }
  unlinkSource(from);
  return Step::done;
}

Step exclusiveCopy(int source, const fs::path& from, int folder, const std::string& name) {
  // O_EXCL makes the check for a free name and its creation one atomic act, so an existing file is
  // neither opened nor truncated.
  Descriptor copy(::openat(folder, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSavedMode));
  if (!copy.valid()) {
    const int error = errno;
    if (error == EEXIST) return Step::nameTaken;
    fail(error, "create " + name);
  }
  try {
    // The umask may have narrowed the mode; never widen it beyond 0600 either.
    if (::fchmod(copy.get(), kSavedMode) != 0) fail(errno, "chmod " + name);
    copyInto(source, copy.get());
  } catch (...) {
    // Only our own half-written file is removed: the name was created by us a moment ago.
    ::unlinkat(folder, name.c_str(), 0);
    throw;
  }
  unlinkSource(from);
  return Step::done;
}

}  // namespace NoReplaceSteps

}  // namespace tessaranth
