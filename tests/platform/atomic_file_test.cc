#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// The umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : former_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(former_); }

 private:
  mode_t former_;
};

TEST(AtomicFileTest, ReplacesTheFileWithTheModeItsAccessAsks) {
  const ScopedUmask mask(027);
  const struct {
    AtomicFile::Access access;
    mode_t mode;
  } cases[] = {
      {AtomicFile::Access::ownerOnly, 0600},
      {AtomicFile::Access::usual, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    test::TempFolder folder("atomic-file");
    folder.write("picture.png", "the old picture, longer than the new one");
    ::chmod((folder / "picture.png").c_str(), 0666);
    EXPECT_EQ(AtomicFile::write(folder / "picture.png", bytesOf("new"), c.access), std::nullopt);
    EXPECT_EQ(read(folder / "picture.png"), "new");
    EXPECT_EQ(modeOf(folder / "picture.png"), c.mode);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"picture.png"});
  }
}

// Runs `write` in a child whose files may not grow past 4 KiB (as on a full disk, the write
// stops part way); its exit status is the errno of the failure, 0 for none.
int writeWithSmallFileLimit(const std::function<std::optional<FileError>()>& write) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{4096, 4096};
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the child
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(255);
    const std::optional<FileError> error = write();
    ::_exit(error ? error->code.value() : 0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(AtomicFileTest, AWriteThatFailsLeavesTheOldFileAndNoTemporaryFile) {
  test::TempFolder folder("atomic-file");
  folder.write("picture.png", "the old picture");
  folder.write("folder/inside", "");
  const std::string large(64 * 1024, 'p');

  EXPECT_EQ(writeWithSmallFileLimit([&] {
              return AtomicFile::write(folder / "picture.png", bytesOf(large),
                                       AtomicFile::Access::usual);
            }),
            EFBIG);
  const struct {
    fs::path file;
    int error;
  } refused[] = {
      {folder / "missing" / "picture.png", ENOENT},
      {folder / "folder", EISDIR},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.file);
    const std::optional<FileError> error =
        AtomicFile::write(c.file, bytesOf(large), AtomicFile::Access::usual);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code.value(), c.error);
  }
  EXPECT_EQ(read(folder / "picture.png"), "the old picture");
  EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"folder", "picture.png"}));
  EXPECT_EQ(entries(folder / "folder"), std::vector<std::string>{"inside"});
}

// A process about to end on a signal holds the writes: the one in progress ends first (here: a
// large file, so it is seen under way), and the next one does not start.
TEST(AtomicFileTest, AHoldWaitsForTheWriteInProgressAndKeepsTheNextFromStarting) {
  test::TempFolder folder("atomic-file");
  const std::string large(16 * 1024 * 1024, 'p');
  std::thread first([&] {
    EXPECT_EQ(AtomicFile::write(folder / "first", bytesOf(large), AtomicFile::Access::usual),
              std::nullopt);
  });
  // Once the temporary file is there, the write is under way (or already done).
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (entries(folder.path()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  std::optional<std::thread> second;
  {
    const AtomicFile::Hold hold = AtomicFile::holdWrites(60s);
    EXPECT_TRUE(hold.owns_lock());
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"first"});
    std::error_code missing;
    EXPECT_EQ(fs::file_size(folder / "first", missing), large.size());
    second.emplace([&] {
      EXPECT_EQ(AtomicFile::write(folder / "second", bytesOf("2"), AtomicFile::Access::usual),
                std::nullopt);
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"first"});
  }
  second->join();
  first.join();
  EXPECT_EQ(read(folder / "second"), "2");
}

}  // namespace
}  // namespace tessaranth
