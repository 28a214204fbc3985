// The real executable as a running host: a paired peer connects over loopback TCP, resumes with
// its stored key, views the screen of the test's X server, and the host ends with 0 on a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/serial_queue.h"
#include "support/child_process.h"
#include "support/stream_test_peer.h"
#include "support/test_display.h"
#include "support/test_peer.h"
#include "wire/byte_writer.h"
#include "wire/framed_connection.h"
#include "wire/json.h"
#include "wire/pairing_store.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// A port that was free a moment ago: bound to port 0 and given back.
std::uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  close(fd);
  return ntohs(address.sin_port);
}

// A connection to 127.0.0.1:port, tried again while the host is still starting; -1 after
// `timeout`.
int connectWhenListening(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

// A private home for the host with one paired device in its pairing store, and the environment
// that points the executable at it, at the test's X server and at a port of the test's choice.
class HostProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessaranth-app-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home = pattern;
    {
      auto queue = SerialQueue::make("test.pairing");
      auto store = PairingStore::create(home / "support", *queue);
      device = store->addDevice(deviceId, "Test Viewer");
      hostId = store->hostId();
    }  // the store writes its file before it goes
    port = freePort();
    ASSERT_NE(port, 0);
    setenv("TESSARANTH_HOME", (home / "support").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("TESSARANTH_RELAY", "off", 1);
    setenv("TESSARANTH_NO_OPEN", "1", 1);
    setenv("TESSARANTH_PORT", std::to_string(port).c_str(), 1);
    setenv("TESSARANTH_NAME", "Test Host", 1);
    setenv("DISPLAY", testDisplay().c_str(), 1);
    setenv("XDG_SESSION_TYPE", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    // No desktop notifications or screen saver of the user's own session.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
  }

  void TearDown() override { std::filesystem::remove_all(home); }

  std::optional<ChildProcess> startHost() { return ChildProcess::spawn({TESSARANTH_EXECUTABLE}); }

  static void expectCleanExit(ChildProcess& host, int signal) {
    const std::optional<int> status = host.terminateWith(signal, 10s);
    ASSERT_TRUE(status) << "the host did not end within 10 s of signal " << signal;
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    if (WIFEXITED(*status)) {
      EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
  }

  std::filesystem::path home;
  Bytes deviceId = randomBytes(16);
  PairedDevice device;
  Bytes hostId;
  std::uint16_t port = 0;
};

TEST_F(HostProcess, APairedPeerResumesAndViewsAndTheHostEndsWithZeroOnSigterm) {
  XInputLock display;  // the host takes the keyboard's state; nobody else posts meanwhile
  auto host = startHost();
  ASSERT_TRUE(host);
  const int fd = connectWhenListening(port, 30s);
  ASSERT_GE(fd, 0) << "the host never listened on port " << port;

  auto queue = SerialQueue::make("test.peer");
  auto peer = TestPeer::make(FramedConnection::make(fd, queue), queue);
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    StreamRecordReader reader;
  };
  auto seen = std::make_shared<Seen>();
  std::weak_ptr<TestPeer> weakPeer = peer;
  peer->onRecord = [seen, weakPeer](const TestPeer::Record& record) {
    std::optional<std::uint32_t> frame;
    {
      std::lock_guard lock(seen->mutex);
      frame = seen->reader.read(record.type, record.payload);
    }
    seen->changed.notify_all();
    // Acknowledged frames keep the flow control sending.
    if (auto self = weakPeer.lock(); self && frame) {
      self->sendRecord(MsgType::frameAck, ByteWriter().u32(*frame).data());
    }
  };
  TestPeer::Options options;
  options.deviceId = deviceId;
  peer->resume(device.key, hostId, options);
  ASSERT_TRUE(
      peer->waitFor([](const TestPeer::State& s) { return s.established || s.closed; }, 20s));
  ASSERT_TRUE(peer->state().established)
      << "resume failed: " << peer->state().error.value_or("the link closed");

  peer->sendRecord(MsgType::clientInfo,
                   jsonData(JsonValue{{"client", "linux"}, {"name", "Test Viewer"}}));
  peer->sendRecord(MsgType::settings, jsonData(JsonValue{{"video", true}, {"audio", false}}));
  {
    std::unique_lock lock(seen->mutex);
    const bool framed =
        seen->changed.wait_for(lock, 30s, [&] { return !seen->reader.seen().frames.empty(); });
    ASSERT_TRUE(framed) << "no VIDEO_FRAME within 30 s";
    EXPECT_FALSE(seen->reader.seen().videoConfigs.empty());
    EXPECT_TRUE(seen->reader.seen().errors.empty());
  }

  expectCleanExit(*host, SIGTERM);
  EXPECT_TRUE(peer->waitFor([](const TestPeer::State& s) { return s.closed; }, 5s));
  peer->onRecord = nullptr;
  peer->close();
}

TEST_F(HostProcess, EndsWithZeroOnSigintWhileListening) {
  auto host = startHost();
  ASSERT_TRUE(host);
  const int fd = connectWhenListening(port, 30s);
  ASSERT_GE(fd, 0) << "the host never listened on port " << port;
  close(fd);
  expectCleanExit(*host, SIGINT);
}

}  // namespace
}  // namespace tessaranth::test
