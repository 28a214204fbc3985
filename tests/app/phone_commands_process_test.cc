// The real executable with its phone debug pipe and a paired phone: the pipe's words drive the
// phone screen feature and report on it in the host's log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "base/serial_queue.h"
#include "host/phone_screen_control.h"
#include "support/child_process.h"
#include "support/fake_phone.h"
#include "support/host_process_rig.h"
#include "support/video_clip.h"
#include "wire/framed_connection.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

bool isFifo(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

class PhoneCommandsProcessTest : public ::testing::Test {
 protected:
  PhoneCommandsProcessTest() {
    ::setenv("TESSARANTH_VERBOSE", "1", 1);
    ::setenv("TESSARANTH_PHONE_CMDS", pipe.c_str(), 1);
    ::unsetenv("TESSARANTH_PHONE_CODECS");
    ::unsetenv("TESSARANTH_PHONE_MAX_SIDE");
    ::unsetenv("TESSARANTH_OPEN_PHONE");
  }
  static ChildProcess startHost() {
    auto started =
        ChildProcess::spawn({"/bin/sh", "-c", "exec \"$0\" 2>&1", TESSARANTH_EXECUTABLE});
    if (!started) throw std::runtime_error("the host did not start");
    return std::move(*started);
  }
  ~PhoneCommandsProcessTest() override {
    ::unsetenv("TESSARANTH_PHONE_CMDS");
    ::unsetenv("TESSARANTH_VERBOSE");
  }

  // Writes one command line into the host's pipe.
  void command(const std::string& line) {
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0) << line;
    const std::string text = line + "\n";
    EXPECT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(writer);
  }

  // Reads the host's output until a line holds `wanted`; writes `line` again each second while
  // it has not come. The line found, or nothing after `timeout` (everything read is in `seen`).
  std::optional<std::string> commandUntil(const std::string& line,
                                          const std::function<bool(const std::string&)>& wanted,
                                          std::chrono::seconds timeout,
                                          const std::function<void()>& before = {}) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (before) before();
      command(line);
      const auto again = std::chrono::steady_clock::now() + 1s;
      while (std::chrono::steady_clock::now() < again) {
        auto read = host->readLine(200ms);
        if (!read) continue;
        seen += *read + "\n";
        if (wanted(*read)) return read;
      }
    }
    return std::nullopt;
  }

  HostProcessRig rig;
  std::filesystem::path pipe = rig.home / "phone-cmds";
  std::optional<ChildProcess> host;
  std::string seen;
};

bool endsWith(const std::string& line, const std::string& tail) {
  return line.size() >= tail.size() &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(PhoneCommandsProcessTest, ShowStateLog) {
  host.emplace(startHost());
  ASSERT_TRUE(host);
  const int fd = connectWhenListening(rig.port);
  ASSERT_GE(fd, 0) << "the host never listened on port " << rig.port;
  for (int i = 0; i < 300 && !isFifo(pipe); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(isFifo(pipe));

  // The paired phone resumes, introduces itself and says it can share its screen.
  auto queue = SerialQueue::make("test.phone");
  static const auto clip =
      std::make_shared<const VideoClip>(encodeClip(VideoCodec::h264, 64, 64, 4));
  auto phone = FakePhone::make(FramedConnection::make(fd, queue), queue, FakePhone::Script(), clip);
  phone->resume(rig.device.key, rig.hostId, rig.deviceId);
  ASSERT_TRUE(phone->peer().waitFor(
      [](const TestPeer::State& s) { return s.established || s.closed; }, 10s));
  ASSERT_TRUE(phone->peer().state().established) << phone->peer().state().error.value_or("closed");
  phone->introduce("Test Phone");
  phone->keepAlive();
  // The host takes a phone's state only once its link is the live one: said again until then.
  ASSERT_TRUE(commandUntil(
      "state", [](const std::string& l) { return endsWith(l, "phone screen: ready window 0"); },
      20s,
      [&] {
        phone->report(JsonValue{{"supported", true}, {"name", "Test Phone"}});
      }))
      << "the phone never became ready:\n"
      << seen;

  // "show" asks the phone to share; it does and streams.
  command("show");
  ASSERT_TRUE(phone->waitFor(
      [](const std::vector<FakePhone::Message>& messages) {
        for (const auto& message : messages) {
          if (message.type == MsgType::phoneShare) return true;
        }
        return false;
      },
      10s))
      << seen;
  const auto shares = phone->messages(MsgType::phoneShare);
  EXPECT_EQ(shares.front().payload, PhoneScreenControl::shareStart(std::nullopt, std::nullopt));
  phone->stream(50ms);

  // No phone window is made in this build of the host: the state names window 0.
  EXPECT_TRUE(commandUntil(
      "state", [](const std::string& l) { return endsWith(l, "phone screen: sharing window 0"); },
      20s))
      << seen;

  // Once the video has run for a statistics interval, "log" reports its rate. The video logs
  // the same line itself at most once per interval, so three asked at once must bring at least
  // three within a second.
  const auto isRate = [](const std::string& l) {
    return l.rfind("[host] phone: ", 0) == 0 && l.find(" fps") != std::string::npos;
  };
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    command("log\nlog\nlog");
    int rates = 0;
    const auto again = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < again) {
      auto read = host->readLine(200ms);
      if (!read) continue;
      seen += *read + "\n";
      if (isRate(*read)) ++rates;
    }
    answered = rates >= 3;
  }
  EXPECT_TRUE(answered) << "frames sent: " << phone->framesSent() << "\n" << seen;

  phone->stopStreaming();
  const std::optional<int> status = host->terminateWith(SIGTERM, 10s);
  ASSERT_TRUE(status) << "the host did not end within 10 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << seen;
}

}  // namespace
}  // namespace tessaranth::test
