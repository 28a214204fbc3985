#include "platform/detached_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tessaranth {
namespace {

namespace fs = std::filesystem;

// Waits (in real time: a real program runs) for the file the child writes last.
bool waitFor(const fs::path& path) {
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
  const int leaked = ::dup2(opened, 100);
  ::close(opened);
  ASSERT_EQ(leaked, 100);
  const std::string argument =
      "https://example.com/a b;$(touch " + (folder / "pwned").string() + ")";
  const std::string script =
      "printf '%s' \"$1\" > \"$2/argument\"; ls /proc/self/fd > \"$2/fds\"; "
      "touch \"$2/done\"";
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

}  // namespace
}  // namespace tessaranth
