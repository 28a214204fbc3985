#include "wire/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/descriptor.h"

namespace tessaranth {

namespace {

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
    // Whatever the umask or an odd mkstemp did, the secret file is the owner's alone.
    if (::fchmod(fd.get(), 0600) != 0) return abandon("chmod");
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

    // Make the rename itself durable.
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return failure("open folder", folder);
    if (::fsync(directory.get()) != 0) return failure("fsync folder", folder);
    return std::nullopt;
  }

  std::optional<FileError> createDirectories(const std::filesystem::path& folder) override {
    std::filesystem::path current;
    for (const auto& part : folder) {
      current /= part;
      if (::mkdir(current.c_str(), 0700) == 0) {
        // mkdir applies the umask; a folder we create is exactly 0700.
        if (::chmod(current.c_str(), 0700) != 0) return failure("chmod", current);
        continue;
      }
      if (errno != EEXIST) return failure("mkdir", current);
      struct stat info {};
      if (::stat(current.c_str(), &info) != 0) return failure("stat", current);
      if (!S_ISDIR(info.st_mode)) return failure("mkdir", current, ENOTDIR);
    }
    return std::nullopt;
  }

  std::optional<FileError> rename(const std::filesystem::path& from,
                                  const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return failure("rename", from);
    return std::nullopt;
  }
};

class DiscardingPrivateFiles final : public PrivateFiles {
 public:
  ReadResult read(const std::filesystem::path&) override {
    ReadResult result;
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

std::string FileError::describe() const {
  return operation + " " + path.string() + ": " + code.message();
}

std::shared_ptr<PrivateFiles> PrivateFiles::posix() {
  return std::make_shared<PosixPrivateFiles>();
}

std::shared_ptr<PrivateFiles> PrivateFiles::discarding() {
  return std::make_shared<DiscardingPrivateFiles>();
}

}  // namespace tessaranth
