/*
 * Moves files between temporary folders and checks that a finished move leaves one complete file
 * with mode 0600, and that a taken name is never overwritten. FileMover::system() is tested as a
 * whole, first within one file system and then across two. The NoReplaceSteps functions are also
 * called directly, since a single machine's file system would not lead through each of them. The
 * helpers write, read and list the folders so that contents, modes and leftovers can be compared.
 */
#include "platform/file_mover.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;
using NoReplaceSteps::Step;

// Owns a new folder and deletes it with its contents at the end of the scope. When mkdtemp fails,
// path_ stays empty: valid() is then false and the destructor removes nothing.
class TempFolder {
 public:
  explicit TempFolder(const char* base = "/tmp") {
    std::string pattern = std::string(base) + "/tessaranth-mover-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // `pattern` holds the real name only after the call.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The overload with an error code does not report a failed removal by throwing, which would
    // end the program from inside a destructor.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  bool valid() const { return !path_.empty(); }

 private:
  fs::path path_;
};

fs::path write(const fs::path& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << text;
  // The mode is set after creation because the umask limits what the stream's own open can give.
  // The temporary stream above is already closed here, so the text is on file before the mode
  // changes.
  fs::permissions(path, static_cast<fs::perms>(mode));
  return path;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
  // result equal to 0600 thus rules those three out as well.
  return info.st_mode & 07777;
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  // A directory iterator gives its entries in no fixed order, so they are sorted to compare with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileMoverTest, MovesWithoutExecutableBits) {
  TempFolder incoming, downloads;
  // The partial file's mode does not matter: the saved file is 0600.
  const auto part = write(incoming.path() / "A-1.part", "payload", 0755);
  EXPECT_EQ(FileMover::system()->moveNoReplace(part, downloads.path(), "a.txt"),
            FileMover::Outcome::moved);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(read(downloads.path() / "a.txt"), "payload");
  EXPECT_EQ(modeOf(downloads.path() / "a.txt"), 0600u);
}

TEST(FileMoverTest, NeverReplacesAnyKindOfItem) {
  TempFolder incoming, downloads;
  const auto part = write(incoming.path() / "A-1.part", "new");
  write(downloads.path() / "file", "old");
  fs::create_directory(downloads.path() / "folder");
  // The link's target does not exist, so a check that follows links would take the name for free.
  // A write through the link would create "missing", which is why its absence is checked at the
  // end.
  fs::create_symlink(downloads.path() / "missing", downloads.path() / "dangling");
  // The same partial file is offered three times, so each refusal has to leave it in place for the
  // next one.
  for (const std::string name : {"file", "folder", "dangling"}) {
    EXPECT_EQ(FileMover::system()->moveNoReplace(part, downloads.path(), name),
              FileMover::Outcome::nameTaken)
        << name;
  }
  EXPECT_EQ(read(part), "new");
  EXPECT_EQ(read(downloads.path() / "file"), "old");
  EXPECT_FALSE(fs::exists(downloads.path() / "missing"));
}

TEST(FileMoverTest, RefusesWhatIsNotARegularFile) {
  TempFolder incoming, downloads;
  // The source is judged as the link it is: a check that followed it could find a regular file at
  // the other end.
  fs::create_symlink("/etc/hostname", incoming.path() / "link.part");
  EXPECT_THROW(
      FileMover::system()->moveNoReplace(incoming.path() / "link.part", downloads.path(), "x"),
      std::system_error);
  EXPECT_THROW(FileMover::system()->moveNoReplace(incoming.path() / "gone", downloads.path(), "x"),
               std::system_error);
  EXPECT_TRUE(entries(downloads.path()).empty());
}

// Each fallback, as a file system lacking the step before it would reach it.
TEST(FileMoverTest, EveryStepMovesAndRespectsATakenName) {
  using StepFunction = Step (*)(int source, const fs::path& from, int folder, const std::string&);
  struct Case {
    const char* label;
    StepFunction step;
  } cases[] = {
      {"rename",
       [](int, const fs::path& from, int folder, const std::string& name) {
         // The rename and link steps work by path and take no source descriptor. The lambdas drop
         // it so that all four steps fit one function type.
         return NoReplaceSteps::rename(from, folder, name);
       }},
      {"link",
       [](int, const fs::path& from, int folder, const std::string& name) {
         return NoReplaceSteps::linkThenUnlink(from, folder, name);
       }},
      {"anonymous copy", NoReplaceSteps::anonymousCopy},
      {"exclusive copy", NoReplaceSteps::exclusiveCopy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder incoming, downloads;
    // The "end" after three million equal bytes shows up a copy that stops short, which a uniform
    // text would show by its length alone.
    const auto part = write(incoming.path() / "A-1.part", std::string(3'000'000, 'x') + "end");
    write(downloads.path() / "taken", "old");
    const int source = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    const int folder = ::open(downloads.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    ASSERT_GE(folder, 0);
    // The refusal comes first and on the same descriptor as the real move. A step that had read
    // from it before refusing must still deliver the file from its first byte in the second call.
    EXPECT_EQ(c.step(source, part, folder, "taken"), Step::nameTaken);
    EXPECT_EQ(read(downloads.path() / "taken"), "old");
    EXPECT_TRUE(fs::exists(part));
    EXPECT_EQ(c.step(source, part, folder, "saved"), Step::done);
    ::close(source);
    ::close(folder);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(read(downloads.path() / "saved"), std::string(3'000'000, 'x') + "end");
    // No temporary file is left beside the two names.
    EXPECT_EQ(entries(downloads.path()), (std::vector<std::string>{"saved", "taken"}));
  }
}

TEST(FileMoverTest, AcrossFileSystemsCopiesUnseenThenLinks) {
  TempFolder incoming("/dev/shm"), downloads;
  if (!incoming.valid()) GTEST_SKIP() << "no /dev/shm";
  struct stat a {
  }, b{};
  ::stat(incoming.path().c_str(), &a);
  ::stat(downloads.path().c_str(), &b);
  // On a shared file system a plain rename would do, and the test would pass without the copy it
  // is meant to exercise.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm and /tmp share a file system";
  const auto part = write(incoming.path() / "A-1.part", "across", 0644);
  write(downloads.path() / "taken", "old");
  EXPECT_EQ(FileMover::system()->moveNoReplace(part, downloads.path(), "taken"),
            FileMover::Outcome::nameTaken);
  EXPECT_TRUE(fs::exists(part));
  EXPECT_EQ(FileMover::system()->moveNoReplace(part, downloads.path(), "b.txt"),
            FileMover::Outcome::moved);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(read(downloads.path() / "b.txt"), "across");
  // The source was 0644, so the copy must get its mode from the mover and not from the file it
  // copies.
  EXPECT_EQ(modeOf(downloads.path() / "b.txt"), 0600u);
  EXPECT_EQ(entries(downloads.path()), (std::vector<std::string>{"b.txt", "taken"}));
}

}  // namespace
}  // namespace tessaranth::test
