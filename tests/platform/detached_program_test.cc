/*
 * Runs real programs through launchDetached and judges it by what they leave behind. The tests
 * that start a shell give it a script and a fresh folder under /tmp. The script writes its
 * findings there as files and creates "done" last, so waiting for "done" means the others can be
 * read. Tests of failing starts need no waiting, since they look only at the returned result.
 */
#include "platform/detached_program.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaranth {
namespace {

namespace fs = std::filesystem;

// Waits (in real time: a real program runs) for the file the child writes last.
bool waitFor(const fs::path& path) {
  // 500 rounds of 10 ms bound the wait at about five seconds, so a program that never gets to its
  // last step fails the test and does not hang it.
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(DetachedProgramTest, TheArgumentIsOneWordAndNoDescriptorIsInherited) {
  char pattern[] = "/tmp/tessaranth-detached-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const fs::path folder = pattern;
  // A descriptor without close-on-exec, as a careless library might leave one.
  // A high number, so that it cannot be confused with one the child opens itself.
  const int opened = ::open("/dev/null", O_RDONLY);
  // dup2 gives the copy no close-on-exec flag, so 100 would survive an exec unless the launcher
  // itself keeps it from the child.
  const int leaked = ::dup2(opened, 100);
  ::close(opened);
  ASSERT_EQ(leaked, 100);
  // If a shell ever parsed this word, the semicolon would end a command and the touch would create
  // "pwned" in the folder. The file's absence below shows that the text was passed on as data.
  const std::string argument =
      "https://example.com/a b;$(touch " + (folder / "pwned").string() + ")";
  const std::string script =
      "printf '%s' \"$1\" > \"$2/argument\"; ls /proc/self/fd > \"$2/fds\"; "
      "touch \"$2/done\"";
  // With sh -c, the word after the script becomes $0. The second "sh" fills that place, which
  // makes the argument $1 and the folder $2.
  ASSERT_TRUE(launchDetached({"sh", "-c", script, "sh", argument, folder.string()}));
  ASSERT_TRUE(waitFor(folder / "done"));
  ::close(leaked);

  std::ifstream argumentFile(folder / "argument");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(argumentFile), {}), argument);
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  std::ifstream fds(folder / "fds");
  std::string fd;
  std::vector<std::string> open;
  while (fds >> fd) open.push_back(fd);
  // 0, 1, 2 and the one ls opens to list the folder.
  EXPECT_LE(open.size(), 4u);
  for (const auto& each : open) EXPECT_NE(each, std::to_string(leaked));
  fs::remove_all(folder);
}

TEST(DetachedProgramTest, AMissingProgramIsReported) {
  EXPECT_FALSE(launchDetached({"/nonexistent/program", "x"}));
  EXPECT_FALSE(launchDetached({}));
}

TEST(DetachedProgramTest, AnAppStartsInItsFolderWithQuietStreamsAndItsPidIsKnown) {
  char pattern[] = "/tmp/tessaranth-detached-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const fs::path folder = pattern;
  fs::create_directory(folder / "work");
  const std::string script =
      "pwd > \"$1/folder\"; echo $$ > \"$1/pid\"; "
      // The shell's own streams, read before any redirection of its own.
      "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2); "
      "printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$1/streams\"; touch \"$1/done\"";
  DetachedOptions options;
  options.folder = folder / "work";
  options.quiet = true;
  // The folder is passed as an absolute path because the script starts in "work", not in the
  // test's own directory.
  const auto child = launchDetached({"sh", "-c", script, "sh", folder.string()}, options);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(waitFor(folder / "done"));

  const auto read = [&](const char* name) {
    std::ifstream file(folder / name);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  EXPECT_EQ(read("folder"), (folder / "work").string() + "\n");
  // $$ is the pid of the shell itself, so this holds only if the launcher reports the process that
  // became sh, not one that merely helped to start it.
  EXPECT_EQ(read("pid"), std::to_string(child.pid) + "\n");
  EXPECT_EQ(read("streams"), "/dev/null\n/dev/null\n/dev/null\n");
  fs::remove_all(folder);
}

TEST(DetachedProgramTest, AFailedStartGivesTheErrorOfItsStep) {
  char pattern[] = "/tmp/tessaranth-detached-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const fs::path folder = pattern;
  // Not executable, even for root.
  std::ofstream(folder / "plain") << "text\n";
  fs::permissions(folder / "plain", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::optional<fs::path> folder;
    int error;
  };
  // ENOENT stands for a missing program and for a missing folder alike. The folder's row therefore
  // runs "true", a program that is normally on PATH, so that the error comes from the change of
  // folder.
  for (const Case& c : std::vector<Case>{
           {"a program not on PATH", {"tessaranth-no-such-program"}, std::nullopt, ENOENT},
           {"a missing program by path", {"/nonexistent/program"}, std::nullopt, ENOENT},
           {"a folder that is missing", {"true"}, fs::path("/nonexistent/folder"), ENOENT},
           {"a file that may not run", {(folder / "plain").string()}, std::nullopt, EACCES},
           {"no program at all", {}, std::nullopt, EINVAL},
       }) {
    DetachedOptions options;
    options.folder = c.folder;
    options.quiet = true;
    const auto child = launchDetached(c.arguments, options);
    EXPECT_FALSE(child.started()) << c.what;
    EXPECT_EQ(child.error, c.error) << c.what;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tessaranth
