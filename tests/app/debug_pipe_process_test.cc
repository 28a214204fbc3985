// The real executable opens the phone debug command pipe that TESSARANTH_PHONE_CMDS names at its
// start, keeps reading it while writers come and go, and still ends with 0 on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/host_process_rig.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

bool isFifo(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

TEST(DebugPipeProcess, TheHostOpensThePhonePipeAndReadsItWhileItRuns) {
  HostProcessRig rig;
  const auto path = rig.home / "phone-cmds";
  std::ofstream(path) << "an old file the pipe replaces";
  ::setenv("TESSARANTH_PHONE_CMDS", path.c_str(), 1);
  auto host = rig.startHost(TESSARANTH_EXECUTABLE);
  ::unsetenv("TESSARANTH_PHONE_CMDS");
  ASSERT_TRUE(host);
  const int fd = connectWhenListening(rig.port);
  ASSERT_GE(fd, 0) << "the host never listened on port " << rig.port;
  ::close(fd);
  for (int i = 0; i < 300 && !isFifo(path); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(isFifo(path));

  // Writers open, write and close, again and again: the host holds the pipe open, so no open
  // fails for want of a reader and no write blocks.
  for (const char* line : {"state\n", "log\n", "  \n"}) {
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0) << line;
    EXPECT_EQ(::write(writer, line, std::char_traits<char>::length(line)),
              static_cast<ssize_t>(std::char_traits<char>::length(line)));
    ::close(writer);
  }

  const std::optional<int> status = host->terminateWith(SIGTERM, 10s);
  ASSERT_TRUE(status) << "the host did not end within 10 s of SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace tessaranth::test
