#include "app/quit_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "support/captured_stderr.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// Once armed, the deadline ends the process with the quit's status, after one line naming the
// part the quit was last waiting for; arming it again neither renames the part nor counts anew.
TEST(QuitDeadline, EndsWithZeroNamingThePartItWaitsFor) {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  CapturedStderr log;
  auto ended = std::make_shared<std::promise<int>>();
  std::future<int> status = ended->get_future();
  QuitDeadline deadline({.limit = 50ms, .end = [ended](int code) { ended->set_value(code); }});
  EXPECT_FALSE(deadline.armed());
  deadline.arm("the main thread");
  deadline.waitingFor("the displays");
  deadline.arm("the viewer windows");
  EXPECT_TRUE(deadline.armed());
  ASSERT_EQ(status.wait_for(30s), std::future_status::ready) << "the deadline never ended it";
  EXPECT_EQ(status.get(), 0);
  EXPECT_NE(log.text().find("[host] host: the displays did not end in time; quitting without it\n"),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace tessaranth::test
