// The real executable in no-input mode: with verbose logging a peer's scroll gesture reaches the
// scroll dry run, which logs its report; without verbose logging there is no dry run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/serial_queue.h"
#include "support/child_process.h"
#include "support/host_log.h"
#include "support/host_process_rig.h"
#include "support/test_peer.h"
#include "wire/byte_writer.h"
#include "wire/bytes.h"
#include "wire/framed_connection.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// Plays one fixed scroll gesture from a resumed peer to the real host process, then searches the
// host's log for the dry-run report. Each test sets or clears the two environment variables before
// it calls scrollOnce, which starts the host and returns only after the gesture has been answered
// for by a pong. This builder packs one record's payload: both deltas as the bit patterns of
// 32-bit floats, then the phase and momentum bytes.
Bytes scroll(float dx, float dy, std::uint8_t phase, std::uint8_t momentum) {
  return ByteWriter()
      .u32(std::bit_cast<std::uint32_t>(dx))
      .u32(std::bit_cast<std::uint32_t>(dy))
      .u8(phase)
      .u8(momentum)
      .data();
}

class ScrollDryRunProcessTest : public ::testing::Test {
 protected:
  // The tests change the environment of the test process itself, so the variables would otherwise
  // carry over into later tests of the same run.
  void TearDown() override {
    ::unsetenv("TESSARANTH_NO_INPUT");
    ::unsetenv("TESSARANTH_VERBOSE");
  }

  // Starts the host, resumes a link as the rig's device, sends one scroll gesture and then a
  // ping; true once the pong came back, so that the session has handled every scroll.
  bool scrollOnce(HostLog& log) {
    auto host = rig.startHost(TESSARANTH_EXECUTABLE, log.path());
    if (!host) return false;
    host_.emplace(std::move(*host));
    const int fd = connectWhenListening(rig.port, 30s);
    EXPECT_GE(fd, 0) << "the host never listened on port " << rig.port;
    if (fd < 0) return false;
    auto queue = SerialQueue::make("test.peer");
    auto peer = TestPeer::make(FramedConnection::make(fd, queue), queue);
    TestPeer::Options options;
    options.deviceId = rig.deviceId;
    peer->resume(rig.device.key, rig.hostId, options);
    // A closed link ends the wait too, so a refused resume fails at once instead of after 20
    // seconds; the second condition then tells the two outcomes apart.
    if (!peer->waitFor([](const TestPeer::State& s) { return s.established || s.closed; }, 20s) ||
        !peer->state().established) {
      ADD_FAILURE() << "resume failed: " << peer->state().error.value_or("closed or timed out");
      return false;
    }
    // The opening and closing records carry no movement; the six between them carry 4.5 each, so 6
    // × 4.5 gives the 27 points that the verbose test looks for.
    peer->sendRecord(MsgType::scroll, scroll(0, 0, 1, 0));
    for (int i = 0; i < 6; ++i) peer->sendRecord(MsgType::scroll, scroll(0, 4.5f, 2, 0));
    peer->sendRecord(MsgType::scroll, scroll(0, 0, 3, 0));
    peer->sendRecord(MsgType::ping, ByteWriter().u64(7).data());
    const bool ponged = peer->waitFor(
        [](const TestPeer::State& s) {
          for (const auto& record : s.records) {
            if (record.type == static_cast<std::uint8_t>(MsgType::pong)) return true;
          }
          return false;
        },
        20s);
    EXPECT_TRUE(ponged) << "no pong";
    peers_.push_back(peer);
    return ponged;
  }

  // Members are destroyed in reverse order: first the peers, then the host process, and the rig
  // last.
  HostProcessRig rig;
  std::optional<ChildProcess> host_;
  std::vector<std::shared_ptr<TestPeer>> peers_;
};

TEST_F(ScrollDryRunProcessTest, AVerboseNoInputHostLogsTheGesture) {
  ::setenv("TESSARANTH_NO_INPUT", "1", 1);
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  HostLog log(rig.home / "host.log");
  ASSERT_TRUE(scrollOnce(log)) << log.text();
  const auto line = log.waitForLine(
      [](const std::string& text) {
        // The text stops before the duration, which differs from run to run.
        return text.find("scroll dry run, gesture: arrived 6 records, 27 points in ") !=
               std::string::npos;
      },
      20s);
  EXPECT_TRUE(line) << log.text();
}

TEST_F(ScrollDryRunProcessTest, WithoutVerboseLoggingThereIsNoDryRun) {
  ::setenv("TESSARANTH_NO_INPUT", "1", 1);
  ::unsetenv("TESSARANTH_VERBOSE");
  HostLog log(rig.home / "host.log");
  ASSERT_TRUE(scrollOnce(log)) << log.text();
  // A missing line cannot be waited for; this check rests on scrollOnce having seen the pong
  // first.
  EXPECT_EQ(log.text().find("scroll dry run"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace tessaranth::test
