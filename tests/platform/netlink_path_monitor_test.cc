#include "platform/netlink_path_monitor.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tessaranth::test {
namespace {

// Runs `ip` with these arguments from the calling thread, so inside its network namespace.
bool ip(std::vector<std::string> arguments) {
  static const char* const candidates[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
  const char* program = nullptr;
  for (const char* candidate : candidates) {
    if (::access(candidate, X_OK) == 0) {
      program = candidate;
      break;
    }
  }
  if (!program) return false;
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class PathLog {
 public:
  NetworkPathMonitor::Handler handler() {
    return [this](const NetworkPath& path) {
      std::lock_guard lock(mutex_);
      signatures_.push_back(path.signature());
      changed_.notify_all();
    };
  }
  // Waits until the newest report has this signature.
  bool waitFor(const std::string& signature) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return !signatures_.empty() && signatures_.back() == signature;
    });
  }
  std::vector<std::string> signatures() {
    std::lock_guard lock(mutex_);
    return signatures_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> signatures_;
};

// The real monitor in a network namespace of the test's own (it needs the right to make one, and
// veth interfaces), so the machine's own interfaces are neither seen nor touched.
TEST(NetlinkPathMonitorTest, FollowsInterfacesAndAddresses) {
  std::string skip;
  std::thread worker([&] {
    // A network namespace belongs to the thread that unshares it, and to processes it spawns.
    if (::unshare(CLONE_NEWNET) != 0) {
      skip = "cannot make a network namespace here";
      return;
    }
    PathLog log;
    NetlinkPathMonitor monitor;
    monitor.start(log.handler());
    // A fresh namespace has only its loopback interface, down.
    ASSERT_TRUE(log.waitFor("unsatisfied|"));
    if (!ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"})) {
      skip = "cannot make veth interfaces here";
      return;
    }
    ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
    ASSERT_TRUE(ip({"address", "add", "10.99.0.1/24", "dev", "v0"}));
    ASSERT_TRUE(ip({"link", "set", "v1", "up"}));
    ASSERT_TRUE(ip({"link", "set", "v0", "up"}));
    // v1 is up with only its link-local address; loopback never counts.
    EXPECT_TRUE(log.waitFor("satisfied|v0"));
    ASSERT_TRUE(ip({"address", "add", "2001:db8::1/64", "dev", "v1", "nodad"}));
    EXPECT_TRUE(log.waitFor("satisfied|v0,v1"));
    ASSERT_TRUE(ip({"address", "del", "10.99.0.1/24", "dev", "v0"}));
    EXPECT_TRUE(log.waitFor("satisfied|v1"));
    ASSERT_TRUE(ip({"link", "del", "v0"}));
    EXPECT_TRUE(log.waitFor("unsatisfied|"));
    // Only changes are reported.
    auto signatures = log.signatures();
    for (std::size_t i = 1; i < signatures.size(); ++i) {
      EXPECT_NE(signatures[i], signatures[i - 1]);
    }
  });
  worker.join();
  if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
}  // namespace tessaranth::test
