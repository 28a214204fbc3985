// The xvfb-wm fixture: openbox manages the display, and its lock keeps two tests apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "support/test_display.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

TEST(WmDisplayTest, OpenboxManagesFourDesktops) {
  WmDisplayLock lock;
  XWindowProbe x(testWmDisplay());
  auto check = x.items(x.root(), "_NET_SUPPORTING_WM_CHECK");
  ASSERT_EQ(check.size(), 1u);
  // EWMH: the check window names itself, so a stale property of a dead manager is told apart.
  EXPECT_EQ(x.items(check[0], "_NET_SUPPORTING_WM_CHECK"), check);
  EXPECT_EQ(x.bytes(check[0], "_NET_WM_NAME"), "Openbox");
  EXPECT_EQ(x.items(x.root(), "_NET_NUMBER_OF_DESKTOPS"), std::vector<std::uint32_t>{4});
}

// Whether `fd` has something to read within `milliseconds`.
bool readable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, milliseconds) == 1;
}

TEST(WmDisplayTest, ASecondLockInAChildProcessWaitsUntilTheFirstIsReleased) {
  std::optional<WmDisplayLock> first;
  first.emplace();
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A process of its own: without the descriptors it inherited, the first lock's among them.
    const int out = pipe[1];
    ::close_range(3, static_cast<unsigned>(out) - 1, 0);
    ::close_range(static_cast<unsigned>(out) + 1, ~0u, 0);
    int status = 1;
    try {
      WmDisplayLock second;
      status = ::write(pipe[1], "L", 1) == 1 ? 0 : 1;
    } catch (...) {
    }
    ::_exit(status);
  }
  ::close(pipe[1]);
  // The child cannot have it while the first is held, however long it is given.
  EXPECT_FALSE(readable(pipe[0], 300));
  first.reset();
  const bool locked = readable(pipe[0], 10000);
  EXPECT_TRUE(locked) << "the child did not get the lock after its release";
  if (!locked) ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(pipe[0]);
}

}  // namespace
}  // namespace tessaranth::test
