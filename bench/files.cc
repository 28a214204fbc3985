// One file from a viewer's file centre to the real host program, end to end through a real
// session over loopback TCP: the sending centre reads the file in chunks and hands each record
// to a TestPeer (sealed with the session's record cipher, framed on the socket); the host program
// opens each record, writes the chunk into a partial file, feeds its SHA-256, acknowledges it,
// checks the digest at the end and moves the file into its downloads folder. The sender's own
// digest is computed beside on its dedicated thread. Compared, in the same run, with the
// machine's SHA-256 over the same bytes (both ends hash every byte once, on different cores).
//
// Beside them, the raw synchronous write rate of the folder the host saves into (what
// `dd bs=1M conv=fdatasync` measures there: the same bytes written and synchronised once), which
// tells the transfer's own cost apart from the disk's. Then all again with the host's folders on
// a tmpfs, where no disk takes part.
//
// Prints `ratio file-vs-disk <transfer rate ÷ the folder's write rate>` (goal: at least 0.9),
// `ratio file-vs-sha256 <transfer rate ÷ SHA-256 rate>` and, with the folders on a tmpfs,
// `ratio file-vs-sha256-tmpfs`, each rate on a `note:` line. The size is
// TESSARANTH_BENCH_FILE_BYTES (default 1 GiB).

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "files/file_center.h"
#include "files/file_digest.h"
#include "files/file_msg.h"
#include "report.h"
#include "support/file_center_rig.h"
#include "support/host_process_rig.h"
#include "support/test_peer.h"
#include "wire/byte_writer.h"
#include "wire/bytes.h"
#include "wire/framed_connection.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t fileBytes() {
  if (const char* text = std::getenv("TESSARANTH_BENCH_FILE_BYTES")) {
    const long long value = std::atoll(text);
    if (value > 0) return static_cast<std::uint64_t>(value);
  }
  return 1ull << 30;
}

// The viewer's side of the link, as its session would be: file records go out sealed through
// the peer, the host's file records come back to the centre, and the backlog is the peer's
// transport's (sampled on the peer's queue, as the host's session samples its own) plus what is
// still on its way there.
class PeerFileLink final : public FileLink, public std::enable_shared_from_this<PeerFileLink> {
 public:
  PeerFileLink(std::shared_ptr<test::TestPeer> peer, std::shared_ptr<SerialQueue> queue,
               std::shared_ptr<FrameTransport> transport)
      : peer_(std::move(peer)), queue_(std::move(queue)), transport_(std::move(transport)) {}

  void send(std::uint8_t op, FilePayload payload) override {
    const std::int64_t bytes = static_cast<std::int64_t>(payload.size()) + 40;
    onTheWay_ += bytes;
    peer_->sendPayload(fileOpByte(FileOpDirection::clientToHost, op), std::move(payload));
    // Queued after the record: it has reached the transport by then.
    queue_->async([self = shared_from_this(), bytes] {
      self->onTheWay_ -= bytes;
      self->refresh();
    });
  }
  bool filesHello() const override { return hello_; }
  Pressure filePressure() const override { return {onTheWay_ + backlog_, false}; }
  std::string fileLinkName() const override { return "Host"; }

  // On the peer's queue, for every record from the host.
  void fromHost(const test::TestPeer::Record& record, FileCenter& center) {
    refresh();
    const auto op = fileOpNumber(FileOpDirection::hostToClient, record.type);
    if (!op) return;
    if (*op == static_cast<std::uint8_t>(FileOp::hello)) hello_ = true;
    // As the host's session does: the centre takes its records on its own queue.
    center.queue().async([center = center.shared_from_this(), self = shared_from_this(), op = *op,
                          payload = record.payload]() mutable {
      center->received(self, "HOST00000001", op, std::move(payload));
    });
  }

 private:
  void refresh() { backlog_ = static_cast<std::int64_t>(transport_->pendingSendBytes()); }

  std::shared_ptr<test::TestPeer> peer_;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<FrameTransport> transport_;
  std::atomic<std::int64_t> onTheWay_{0};
  std::atomic<std::int64_t> backlog_{0};
  std::atomic<bool> hello_{false};
};

// The sending centre on a real "tessaranth.files" queue, its list watched on a real main queue.
struct Sender {
  std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>();
  std::shared_ptr<FileCenter> center;
  std::mutex mutex;
  std::vector<FileItem> items;

  explicit Sender(const fs::path& root) {
    FileCenter::Dependencies deps;
    deps.queue = SerialQueue::make("tessaranth.files");
    deps.main = main;
    deps.incoming = root / "Incoming";
    deps.downloads = root / "Downloads";
    deps.mover = FileMover::system();
    deps.hasher = std::make_shared<DigestWorker>();
    center = FileCenter::make(std::move(deps));
    center->setCallbacks({.onChange =
                              [this](std::vector<FileItem> list) {
                                std::lock_guard lock(mutex);
                                items = std::move(list);
                              },
                          .setClipboard = nullptr,
                          .onPhoneTakesFiles = nullptr});
  }
  // The ids of the items listed now.
  std::set<std::string> listed() {
    std::lock_guard lock(mutex);
    std::set<std::string> ids;
    for (const auto& item : items) ids.insert(item.id);
    return ids;
  }
  // Runs the main queue until an item that was not in `before` is finished; its state.
  FileItem::State waitFinished(const std::set<std::string>& before) {
    for (;;) {
      main->runFor(std::chrono::milliseconds(20));
      std::lock_guard lock(mutex);
      for (const auto& item : items) {
        if (!before.contains(item.id) && item.state.finished()) return item.state;
      }
    }
  }
};

double sha256Rate(const fs::path& file, std::uint64_t size) {
  const auto start = std::chrono::steady_clock::now();
  // The same reading in 256 KiB pieces as the receiver's writes feed its digest.
  std::ifstream in(file, std::ios::binary);
  Bytes piece(262'144);
  FileDigest digest;
  while (
      in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size())) ||
      in.gcount() > 0) {
    digest.update(ByteView(piece.data(), static_cast<std::size_t>(in.gcount())));
  }
  digest.finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(size) / seconds;
}

// The folder's raw write rate: `size` bytes in 1 MiB blocks into a new file there, synchronised
// once at the end, timed to the end of the synchronisation.
double diskRate(const fs::path& folder, std::uint64_t size) {
  const fs::path file = folder / "disk-rate.bin";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write in " + folder.string());
  Bytes block = randomBytes(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t written = 0; written < size;) {
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
    const ssize_t wrote = ::write(fd, block.data(), length);
    if (wrote <= 0) {
      ::close(fd);
      throw std::runtime_error("writing in " + folder.string() + " failed");
    }
    written += static_cast<std::uint64_t>(wrote);
  }
  const bool synced = ::fdatasync(fd) == 0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  fs::remove(file);
  if (!synced) throw std::runtime_error("synchronising in " + folder.string() + " failed");
  return static_cast<double>(size) / seconds;
}

// The name of the file system type of `folder`, for the note.
std::string fileSystemOf(const fs::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return "unknown";
  switch (info.f_type) {
    case TMPFS_MAGIC:
      return "tmpfs";
    case EXT4_SUPER_MAGIC:
      return "ext4";
    case XFS_SUPER_MAGIC:
      return "xfs";
    case BTRFS_SUPER_MAGIC:
      return "btrfs";
    case OVERLAYFS_SUPER_MAGIC:
      return "overlay";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "type 0x%lx", static_cast<unsigned long>(info.f_type));
      return text;
    }
  }
}

struct Rates {
  double transfer = 0;
  double sha256 = 0;
  std::optional<double> disk;
};

// One host whose home (its partial files) and downloads folder are below the temporary folder
// (TMPDIR): the file sent `rounds` times after a warm-up, the SHA-256 and, when asked, the
// folder's write rate measured in turn with it. The medians; nothing when the run failed, said on
// standard error.
std::optional<Rates> measure(bool withDisk, int rounds) {
  test::HostProcessRig rig;
  const fs::path downloads = rig.home / "downloads";
  setenv("TESSARANTH_DOWNLOADS", downloads.c_str(), 1);
  auto host = rig.startHost(TESSARANTH_EXECUTABLE);
  if (!host) {
    std::fprintf(stderr, "files bench: the host did not start\n");
    return std::nullopt;
  }
  // Written before the link opens: a loaded disk can take longer over it than the host waits
  // for a silent connection's hello.
  test::ScratchFolder root;
  const std::uint64_t size = fileBytes();
  const fs::path file = root.path() / "payload.bin";
  {
    std::ofstream out(file, std::ios::binary);
    Bytes block = randomBytes(1 << 20);
    for (std::uint64_t written = 0; written < size; written += block.size()) {
      const auto length = std::min<std::uint64_t>(block.size(), size - written);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(length));
      block[0] ^= 1;
    }
  }

  const int fd = test::connectWhenListening(rig.port, 30s);
  if (fd < 0) {
    std::fprintf(stderr, "files bench: the host never listened\n");
    host->terminateWith(SIGTERM, 10s);
    return std::nullopt;
  }

  Sender sender(root.path() / "sender");
  auto queue = SerialQueue::make("tessaranth.bench.peer");
  auto transport = FramedConnection::make(fd, queue);
  auto peer = test::TestPeer::make(transport, queue);
  auto link = std::make_shared<PeerFileLink>(peer, queue, transport);
  peer->onRecord = [link, center = sender.center](const test::TestPeer::Record& record) {
    link->fromHost(record, *center);
  };
  test::TestPeer::Options options;
  options.deviceId = rig.deviceId;
  peer->resume(rig.device.key, rig.hostId, options);
  if (!peer->waitFor([](const test::TestPeer::State& s) { return s.established || s.closed; },
                     20s) ||
      !peer->state().established) {
    std::fprintf(stderr, "files bench: the link did not come up: %s\n",
                 peer->state().failure().c_str());
    host->terminateWith(SIGTERM, 10s);
    return std::nullopt;
  }
  // A viewer that only sends files: no picture streams beside them.
  peer->sendRecord(MsgType::clientInfo,
                   jsonData(JsonValue{{"client", "linux"},
                                      {"name", "Files Bench"},
                                      {"settings", JsonValue{{"video", false}}}}));
  sender.center->linked(link, "Host", "HOST00000001");
  // A viewer pings its host: the host ends a session that stays silent for 8 s, which the
  // sending side is while the host synchronises a large file to disk.
  peer->keepAlive();

  std::optional<std::string> failed;
  auto transfer = [&]() -> double {
    const auto before = sender.listed();
    const auto start = std::chrono::steady_clock::now();
    sender.center->send({file});
    const FileItem::State state = sender.waitFinished(before);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state != FileItem::State::done()) {
      failed = "the transfer failed: " + state.text;
      return 0;
    }
    // Room for the next round: the host saved this one as payload.bin, payload (1).bin, ...
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(downloads, ignored))
      fs::remove_all(entry.path(), ignored);
    return static_cast<double>(size) / seconds;
  };

  std::vector<double> transfers, hashes, disks;
  try {
    // One of each first, to warm up the caches and the link.
    transfer();
    sha256Rate(file, size);
    if (withDisk) diskRate(downloads, size);
    for (int round = 0; round < rounds && !failed; ++round) {
      if (withDisk) disks.push_back(diskRate(downloads, size));
      hashes.push_back(sha256Rate(file, size));
      transfers.push_back(transfer());
    }
  } catch (const std::exception& error) {
    failed = error.what();
  }

  peer->close();
  peer->waitFor([](const test::TestPeer::State& s) { return s.closed; }, 10s);
  peer->onRecord = nullptr;
  host->terminateWith(SIGTERM, 10s);
  if (failed) {
    std::fprintf(stderr, "files bench: %s\n", failed->c_str());
    return std::nullopt;
  }
  Rates rates{bench::median(transfers), bench::median(hashes), std::nullopt};
  if (withDisk) rates.disk = bench::median(disks);
  return rates;
}

int run() {
  constexpr int kRounds = 3;
  const std::string folder = fileSystemOf(fs::temp_directory_path());
  const auto onDisk = measure(true, kRounds);
  if (!onDisk) return 1;
  std::printf(
      "note: file transfer %.1f MB/s, sha256 %.1f MB/s, synchronous write %.1f MB/s "
      "(the host's folders on %s)\n",
      onDisk->transfer / 1e6, onDisk->sha256 / 1e6, *onDisk->disk / 1e6, folder.c_str());
  std::printf("ratio file-vs-disk %.3f\n", onDisk->transfer / *onDisk->disk);
  std::printf("ratio file-vs-sha256 %.3f\n", onDisk->transfer / onDisk->sha256);
  std::fflush(stdout);

  // The same with the folders on a tmpfs: what the transfer costs without a disk.
  const fs::path shm = "/dev/shm";
  if (fileSystemOf(shm) != "tmpfs") {
    std::printf("note: no tmpfs at %s: file-vs-sha256-tmpfs not measured\n", shm.c_str());
    return 0;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  const std::optional<std::string> kept =
      tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  setenv("TMPDIR", shm.c_str(), 1);
  const auto inMemory = measure(false, kRounds);
  if (kept) {
    setenv("TMPDIR", kept->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  if (!inMemory) return 1;
  std::printf("note: file transfer %.1f MB/s, sha256 %.1f MB/s (the host's folders on tmpfs)\n",
              inMemory->transfer / 1e6, inMemory->sha256 / 1e6);
  std::printf("ratio file-vs-sha256-tmpfs %.3f\n", inMemory->transfer / inMemory->sha256);
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace tessaranth

int main() { return tessaranth::run(); }
