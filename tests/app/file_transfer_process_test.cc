// A file crosses from a test peer to the real executable over loopback TCP: the link is cut
// halfway through, a new link resumes the transfer from where the host stands, and the file in
// the downloads folder matches the sent one byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/serial_queue.h"
#include "files/file_msg.h"
#include "support/child_process.h"
#include "support/host_process_rig.h"
#include "support/scripted_file_sender.h"
#include "support/test_display.h"
#include "support/test_peer.h"
#include "wire/framed_connection.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The host in a private home with one paired device, downloads in a folder of the test's own.
class FileTransferProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rig's environment, with downloads in a folder of the test's own.
    setenv("TESSARANTH_DOWNLOADS", (rig.home / "downloads").c_str(), 1);
  }
  void TearDown() override { unsetenv("TESSARANTH_DOWNLOADS"); }

  // A resumed link whose records reach `sender`, with the host's file hello seen; null (and a
  // test failure) when the link did not come up.
  std::shared_ptr<TestPeer> link(ScriptedFileSender& sender,
                                 const std::shared_ptr<SerialQueue>& queue) {
    const int fd = connectWhenListening(rig.port);
    EXPECT_GE(fd, 0) << "the host never listened on port " << rig.port;
    if (fd < 0) return nullptr;
    sender.newLink();
    auto peer = TestPeer::make(FramedConnection::make(fd, queue), queue);
    peer->onRecord = [&sender](const TestPeer::Record& record) { sender.observe(record); };
    TestPeer::Options options;
    options.deviceId = rig.deviceId;
    peer->resume(rig.device.key, rig.hostId, options);
    const bool ended =
        peer->waitFor([](const TestPeer::State& s) { return s.established || s.closed; }, 20s);
    EXPECT_TRUE(ended && peer->state().established)
        << "resume failed: " << peer->state().error.value_or("the link closed or timed out");
    if (!peer->state().established) {
      peer->onRecord = nullptr;
      peer->close();
      return nullptr;
    }
    peer->sendRecord(MsgType::clientInfo,
                     jsonData(JsonValue{{"client", "linux"}, {"name", "Test Viewer"}}));
    peer->sendRecord(clientTypeByte(FileOp::hello), Bytes{1});
    EXPECT_TRUE(sender.waitFor([](const auto& seen) { return seen.hostHello; }, 30s))
        << "the host never linked its file centre to the peer";
    return peer;
  }

  static void expectCleanExit(ChildProcess& host, int signal) {
    const std::optional<int> status = host.terminateWith(signal, 10s);
    ASSERT_TRUE(status) << "the host did not end within 10 s of signal " << signal;
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    if (WIFEXITED(*status)) {
      EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
  }

  static void closeLink(const std::shared_ptr<TestPeer>& peer) {
    peer->close();
    EXPECT_TRUE(peer->waitFor([](const TestPeer::State& s) { return s.closed; }, 10s));
    peer->onRecord = nullptr;
  }

  HostProcessRig rig;
};

TEST_F(FileTransferProcess, AFileCutHalfwayResumesOnANewLinkAndIsSavedByteForByte) {
  XInputLock display;  // the host takes the keyboard's state; nobody else posts meanwhile
  constexpr std::size_t kChunk = 65'536;
  // Not a whole number of chunks, so the last one is short.
  const Bytes contents = randomBytes(3 * 1024 * 1024 + 12'345);
  const std::uint64_t half = contents.size() / 2;
  ScriptedFileSender sender(contents, 0x5EED0001, "payload.bin");

  auto host = ChildProcess::spawn({TESSARANTH_EXECUTABLE});
  ASSERT_TRUE(host);
  auto queue = SerialQueue::make("test.peer");

  // First link: the offer is accepted from the start; half the file goes out, and the link is
  // cut once part of it is acknowledged (the rest may still be in flight).
  std::uint64_t ackedBeforeCut = 0;
  {
    auto peer = link(sender, queue);
    ASSERT_TRUE(peer);
    sender.offer(*peer);
    ASSERT_TRUE(sender.waitFor([](const auto& seen) { return seen.accepted.has_value(); }, 30s))
        << "no accept for the offer";
    EXPECT_EQ(*sender.seen().accepted, 0u);
    sender.sendChunks(*peer, 0, half, kChunk);
    ASSERT_TRUE(sender.waitFor([&](const auto& seen) { return seen.acked >= half / 2; }, 60s))
        << "only " << sender.seen().acked << " bytes acknowledged";
    ackedBeforeCut = sender.seen().acked;
    closeLink(peer);
  }
  EXPECT_FALSE(sender.seen().saved);

  // Second link: the same offer resumes where the host's partial file ends.
  {
    auto peer = link(sender, queue);
    ASSERT_TRUE(peer);
    sender.offer(*peer);
    ASSERT_TRUE(sender.waitFor([](const auto& seen) { return seen.accepted.has_value(); }, 30s))
        << "no accept for the offer on the new link";
    const std::uint64_t resumeAt = *sender.seen().accepted;
    EXPECT_GE(resumeAt, ackedBeforeCut) << "acknowledged bytes were lost";
    EXPECT_LE(resumeAt, half) << "the host claims bytes that were never sent";
    EXPECT_GT(resumeAt, 0u) << "the transfer started over instead of resuming";
    sender.sendChunks(*peer, resumeAt, contents.size(), kChunk);
    sender.done(*peer);
    ASSERT_TRUE(sender.waitFor([](const auto& seen) { return seen.saved.has_value(); }, 60s))
        << "no saved record; acknowledged " << sender.seen().acked;
    const auto saved = *sender.seen().saved;
    EXPECT_EQ(saved.status, FileSavedStatus::saved) << saved.text;
    EXPECT_EQ(sender.seen().acked, contents.size());
    EXPECT_FALSE(sender.seen().rejected);
    EXPECT_FALSE(sender.seen().cancelled);

    const std::filesystem::path file = rig.home / "downloads" / "payload.bin";
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file << " was not saved";
    EXPECT_EQ(std::filesystem::file_size(file), contents.size());
    EXPECT_TRUE(readFile(file) == contents) << "the saved file differs from the sent one";

    expectCleanExit(*host, SIGTERM);
    EXPECT_TRUE(peer->waitFor([](const TestPeer::State& s) { return s.closed; }, 5s));
    peer->onRecord = nullptr;
    peer->close();
  }
}

}  // namespace
}  // namespace tessaranth::test
