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
#include <string_view>
#include <system_error>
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

// For the writes whose log lines no test reads: a line there fails the test.
void noLog(std::string_view line) { ADD_FAILURE() << "logged: " << line; }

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
    std::vector<std::string> lines;
    EXPECT_EQ(AtomicFile::write(folder / "picture.png", bytesOf("new"), c.access,
                                [&](std::string_view line) { lines.emplace_back(line); }),
              std::nullopt);
    EXPECT_EQ(lines, std::vector<std::string>{});
    EXPECT_EQ(read(folder / "picture.png"), "new");
    EXPECT_EQ(modeOf(folder / "picture.png"), c.mode);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"picture.png"});
  }
}

// Once the rename has put the new file in place the write is done: a folder that cannot be
// flushed then costs one line, and the file is the new one with no temporary file beside it.
TEST(AtomicFileTest, AFolderThatCannotBeFlushedAfterTheRenameIsALineNotAFailure) {
  const auto failing = [](std::string operation, int error) {
    return [operation, error](const fs::path& folder) -> std::optional<FileError> {
      return FileError{operation, folder, std::error_code(error, std::system_category())};
    };
  };
  struct Case {
    std::string name;
    std::optional<AtomicFile::FlushFolder> flush;  // none: the real one
    mode_t folderMode;
    std::string operation;  // the step that failed
    std::string reason;     // the system's words
  };
  std::vector<Case> cases = {
      {"the folder cannot be opened", failing("open folder", EACCES), 0700, "open folder",
       "Permission denied"},
      {"the folder cannot be flushed", failing("fsync folder", EIO), 0700, "fsync folder",
       "Input/output error"},
  };
  // Root reads any folder whatever its mode: the failing steps above stand in for it there.
  if (::geteuid() != 0) {
    cases.push_back({"the folder may be written but not read", std::nullopt, 0300, "open folder",
                     "Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder("atomic-file");
    folder.write("out/picture.png", "the old picture");
    const fs::path out = folder / "out";
    const fs::path file = out / "picture.png";
    std::vector<std::string> lines;
    const AtomicFile::Log log = [&](std::string_view line) { lines.emplace_back(line); };
    ASSERT_EQ(::chmod(out.c_str(), c.folderMode), 0);
    const std::optional<FileError> error =
        c.flush ? AtomicFile::write(file, bytesOf("new"), AtomicFile::Access::usual, log, *c.flush)
                : AtomicFile::write(file, bytesOf("new"), AtomicFile::Access::usual, log);
    ASSERT_EQ(::chmod(out.c_str(), 0700), 0);
    EXPECT_FALSE(error) << error->describe();
    EXPECT_EQ(read(file), "new");
    EXPECT_EQ(entries(out), std::vector<std::string>{"picture.png"});
    EXPECT_EQ(lines, std::vector<std::string>{"file: replaced " + file.string() +
                                              ", but could not flush its folder (" + c.operation +
                                              " " + out.string() + ": " + c.reason + ")"});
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
                                       AtomicFile::Access::usual, noLog);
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
        AtomicFile::write(c.file, bytesOf(large), AtomicFile::Access::usual, noLog);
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
    EXPECT_EQ(AtomicFile::write(folder / "first", bytesOf(large), AtomicFile::Access::usual, noLog),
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
      EXPECT_EQ(
          AtomicFile::write(folder / "second", bytesOf("2"), AtomicFile::Access::usual, noLog),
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
