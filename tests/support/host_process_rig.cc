#include "support/host_process_rig.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/serial_queue.h"
#include "support/test_display.h"
#include "wire/byte_writer.h"
#include "wire/framed_connection.h"
#include "wire/json.h"
#include "wire/tcp_options.h"

namespace tessaranth::test {

using namespace std::chrono_literals;

namespace {

// A pairing store for the program's home whose saves are on disk once this goes: its writer queue
// is this object's and is waited for at the end. The store's own wait, as it goes, is not enough:
// its last reference can be one of its observer tasks', which may end after the program started
// and read the file.
class StoreOnDisk {
 public:
  StoreOnDisk() = default;
  ~StoreOnDisk() {
    store_.reset();
    observers_->sync([] {});
    writer_->sync([] {});
  }
  StoreOnDisk(const StoreOnDisk&) = delete;
  StoreOnDisk& operator=(const StoreOnDisk&) = delete;

  std::shared_ptr<PairingStore> open(const std::filesystem::path& folder) {
    PairingStore::Dependencies dependencies;
    dependencies.writer = writer_;
    store_ = PairingStore::create(folder, *observers_, std::move(dependencies));
    return store_;
  }

 private:
  std::shared_ptr<SerialQueue> observers_ = SerialQueue::make("test.pairing");
  std::shared_ptr<SerialQueue> writer_ = SerialQueue::make("test.pairing.writer");
  std::shared_ptr<PairingStore> store_;
};

}  // namespace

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

int connectWhenListening(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // As the viewer's dialer sets its own.
      if (auto error = applyTcpOptions(fd)) {
        close(fd);
        throw std::system_error(error, "TCP options");
      }
      return fd;
    }
    close(fd);
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

HostProcessRig::HostProcessRig(Display display) : deviceId(randomBytes(16)) {
  // Read first: a missing fixture fails the test before anything is made.
  const std::string xDisplay = display == Display::xvfbWm      ? testWmDisplay()
                               : display == Display::xorgDummy ? testXorgDisplay()
                                                               : testDisplay();
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaranth-app-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary home for the host");
  }
  home = pattern;
  {
    StoreOnDisk onDisk;
    auto store = onDisk.open(home / "support");
    device = store->addDevice(deviceId, "Test Viewer");
    hostId = store->hostId();
  }  // the store writes its file before it goes
  port = freePort();
  if (port == 0) {
    std::filesystem::remove_all(home);
    throw std::runtime_error("no free TCP port for the host");
  }
  setenv("TESSARANTH_HOME", (home / "support").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("TESSARANTH_RELAY", "off", 1);
  setenv("TESSARANTH_NO_OPEN", "1", 1);
  setenv("TESSARANTH_PORT", std::to_string(port).c_str(), 1);
  setenv("TESSARANTH_NAME", "Test Host", 1);
  setenv("DISPLAY", xDisplay.c_str(), 1);
  setenv("XDG_SESSION_TYPE", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  // No desktop notifications or screen saver of the user's own session.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
}

HostProcessRig::~HostProcessRig() {
  std::error_code ignored;  // a leftover temporary folder is no reason to fail
  std::filesystem::remove_all(home, ignored);
}

void HostProcessRig::emptyStore() {
  StoreOnDisk onDisk;
  onDisk.open(home / "support")->remove(device.id);
}

std::optional<ChildProcess> HostProcessRig::startHost(const char* executable) const {
  return ChildProcess::spawn({executable});
}

std::optional<ChildProcess> HostProcessRig::startHost(const char* executable,
                                                      const std::filesystem::path& log) const {
  return ChildProcess::spawn(
      {"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", executable, log.string()});
}

struct HostViewer::Seen {
  std::mutex mutex;
  std::condition_variable changed;
  StreamRecordReader reader;
};

HostViewer::HostViewer(const HostProcessRig& rig, int fd, Options options)
    : rig_(rig), options_(std::move(options)), seen_(std::make_shared<Seen>()) {
  seen_->reader.keepPictures(options_.keepPictures);
  queue_ = SerialQueue::make("test.peer");
  peer_ = TestPeer::make(FramedConnection::make(fd, queue_), queue_);
  std::weak_ptr<TestPeer> weakPeer = peer_;
  peer_->onRecord = [seen = seen_, weakPeer](const TestPeer::Record& record) {
    std::optional<std::uint32_t> frame;
    {
      std::lock_guard lock(seen->mutex);
      frame = seen->reader.read(record.type, record.payload);
    }
    seen->changed.notify_all();
    if (auto self = weakPeer.lock(); self && frame) {
      self->sendRecord(MsgType::frameAck, ByteWriter().u32(*frame).data());
    }
  };
}

HostViewer::~HostViewer() {
  // On the peer's queue: a record being read meanwhile must not lose its handler halfway.
  queue_->sync([this] { peer_->onRecord = nullptr; });
  peer_->close();
}

std::optional<std::string> HostViewer::startViewing(std::chrono::milliseconds timeout) {
  TestPeer::Options options;
  options.deviceId = rig_.deviceId;
  peer_->resume(rig_.device.key, rig_.hostId, options);
  if (!peer_->waitFor([](const TestPeer::State& s) { return s.established || s.closed; },
                      timeout)) {
    return "the resume did not finish within the time";
  }
  if (const TestPeer::State state = peer_->state(); !state.established) return state.failure();
  // As a viewer does: a still screen sends no frames to acknowledge, and the host ends a silent
  // link.
  peer_->keepAlive();
  peer_->sendRecord(MsgType::clientInfo, jsonData(options_.clientInfo));
  peer_->sendRecord(MsgType::settings, jsonData(options_.settings));
  return std::nullopt;
}

bool HostViewer::waitForStream(const std::function<bool(const StreamSeen&)>& done,
                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(seen_->mutex);
  return seen_->changed.wait_for(lock, timeout, [&] { return done(seen_->reader.seen()); });
}

void expectCleanExit(ChildProcess& program, std::chrono::milliseconds timeout) {
  const std::optional<int> status = program.terminateWith(SIGTERM, timeout);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  std::string rest;
  while (auto line = program.readLine(std::chrono::seconds(1))) rest += *line + "\n";
  EXPECT_TRUE(WIFEXITED(*status)) << rest;
  EXPECT_EQ(WEXITSTATUS(*status), 0) << rest;
}

}  // namespace tessaranth::test
