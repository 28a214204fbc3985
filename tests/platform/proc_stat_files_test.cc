#include "platform/proc_stat_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/descriptor.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;

using Lines = std::map<std::int32_t, std::string>;

Lines passOf(ProcStatFiles& files, std::optional<std::size_t>* listed = nullptr) {
  Lines lines;
  std::vector<std::int32_t> order;
  const auto count = files.pass([&](std::int32_t pid, std::string_view line) {
    order.push_back(pid);
    lines[pid] = std::string(line);
  });
  if (listed) *listed = count;
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  return lines;
}

// The descriptors of this process open on `root` (a canonical path) or a file below it, also
// once removed: only the object's files, whatever other threads of the test program open.
std::size_t openDescriptorsUnder(const fs::path& root) {
  constexpr std::string_view kRemoved = " (deleted)";
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = fs::read_symlink(entry.path(), error).string();
    if (error) continue;
    if (target.ends_with(kRemoved)) target.resize(target.size() - kRemoved.size());
    if (target == root.string() || target.starts_with(root.string() + "/")) ++count;
  }
  return count;
}

TEST(ProcStatFiles, EveryPassReadsTheCurrentLinesWhetherKeptOrNot) {
  test::TempFolder proc;
  // Listed out of order, with entries that are no processes.
  for (const int pid : {40, 7, 300, 12}) {
    proc.write(std::to_string(pid) + "/stat", std::to_string(pid) + " (long line) S 1\n");
  }
  proc.write("self/stat", "1 (self) S 1\n");
  proc.write("12a/stat", "12 (no) S 1\n");
  fs::create_directories(proc / "55");  // a process whose file cannot be read

  for (const std::size_t keep : {std::size_t{0}, std::size_t{2}, std::size_t{100}}) {
    SCOPED_TRACE("keep " + std::to_string(keep));
    ProcStatFiles files(proc.path(), keep);
    std::optional<std::size_t> listed;
    EXPECT_EQ(passOf(files, &listed), (Lines{{7, "7 (long line) S 1\n"},
                                             {12, "12 (long line) S 1\n"},
                                             {40, "40 (long line) S 1\n"},
                                             {300, "300 (long line) S 1\n"}}));
    EXPECT_EQ(listed, 5u);
    EXPECT_EQ(files.kept(), std::min<std::size_t>(keep, 4));

    // Rewritten in place, shorter: a kept file is read again from its start, and only the new
    // line is handed over.
    for (const int pid : {40, 7, 300, 12}) {
      proc.write(std::to_string(pid) + "/stat", std::to_string(pid) + " (b) R\n");
    }
    EXPECT_EQ(
        passOf(files),
        (Lines{{7, "7 (b) R\n"}, {12, "12 (b) R\n"}, {40, "40 (b) R\n"}, {300, "300 (b) R\n"}}));
    for (const int pid : {40, 7, 300, 12}) {
      proc.write(std::to_string(pid) + "/stat", std::to_string(pid) + " (long line) S 1\n");
    }
  }
}

TEST(ProcStatFiles, AFileThatNoLongerReadsIsOpenedAgainInTheSamePass) {
  test::TempFolder proc;
  test::TempFolder aside;
  proc.write("9/stat", "9 (old) S\n");
  ProcStatFiles files(proc.path(), 10);
  EXPECT_EQ(passOf(files), (Lines{{9, "9 (old) S\n"}}));
  ASSERT_EQ(files.kept(), 1u);

  // The kept file's process ends (its file reads nothing any more) and a new one takes the pid.
  fs::create_hard_link(proc / "9/stat", aside / "old");
  fs::remove(proc / "9/stat");
  proc.write("9/stat", "9 (new) R\n");
  fs::resize_file(aside / "old", 0);
  EXPECT_EQ(passOf(files), (Lines{{9, "9 (new) R\n"}}));
  EXPECT_EQ(files.kept(), 1u);
}

TEST(ProcStatFiles, FilesOfEndedProcessesAndOfTheObjectAreClosed) {
  fs::path root;
  {
    test::TempFolder proc;
    root = fs::canonical(proc.path());
    for (int pid = 1; pid <= 20; ++pid) {
      proc.write(std::to_string(pid) + "/stat", std::to_string(pid) + " (p) S\n");
    }
    ProcStatFiles files(proc.path(), 8);
    passOf(files);
    EXPECT_EQ(files.kept(), 8u);
    // The root and the kept files only: the files beyond the bound were closed after reading.
    EXPECT_EQ(openDescriptorsUnder(root), 1u + 8u);

    for (int pid = 1; pid <= 18; ++pid) fs::remove_all(proc / std::to_string(pid));
    EXPECT_EQ(passOf(files).size(), 2u);
    EXPECT_EQ(files.kept(), 2u);
    EXPECT_EQ(openDescriptorsUnder(root), 1u + 2u);
  }
  EXPECT_EQ(openDescriptorsUnder(root), 0u);
}

TEST(ProcStatFiles, AMissingRootListsNothing) {
  test::TempFolder folder;
  ProcStatFiles files(folder / "absent", 10);
  std::optional<std::size_t> listed = 1;
  EXPECT_TRUE(passOf(files, &listed).empty());
  EXPECT_FALSE(listed);

  // A root that appears later is listed from then on.
  folder.write("absent/3/stat", "3 (late) S\n");
  EXPECT_EQ(passOf(files, &listed), (Lines{{3, "3 (late) S\n"}}));
  EXPECT_EQ(listed, 1u);
}

// What the kept files rely on: an open /proc/<pid>/stat stays tied to its process, and reads fail
// once that process has been reaped, whatever the pid names afterwards.
TEST(ProcStatFiles, AKeptProcFileOfAReapedProcessFailsAndIsDropped) {
  auto child = test::ChildProcess::spawn({"/bin/sleep", "300"});
  ASSERT_TRUE(child);
  const std::int32_t pid = child->pid();
  ProcStatFiles files;
  const Lines first = passOf(files);
  ASSERT_TRUE(first.contains(pid));
  EXPECT_TRUE(first.at(pid).starts_with(std::to_string(pid) + " (sleep) "));
  EXPECT_TRUE(first.contains(getpid()));
  EXPECT_GT(files.kept(), 0u);

  Descriptor kept(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY));
  ASSERT_TRUE(kept.valid());
  char line[512];
  EXPECT_GT(::pread(kept.get(), line, sizeof line, 0), 0);
  ASSERT_TRUE(child->terminateWith(SIGKILL, std::chrono::seconds(10)));
  errno = 0;
  EXPECT_EQ(::pread(kept.get(), line, sizeof line, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  const Lines second = passOf(files);
  EXPECT_FALSE(second.contains(pid));
  EXPECT_TRUE(second.contains(getpid()));
}

}  // namespace
}  // namespace tessaranth
