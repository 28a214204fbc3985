// One file from a sending file centre to a receiving one, end to end: read in chunks, sent over
// an in-memory link pair (the host and its session do not exist yet: no loopback session here),
// written into a partial file, checked by SHA-256 as it arrives and moved into the downloads
// folder; both centres on their own real queues and real time, with the sender's digest on its
// dedicated thread. Compared, in the same run, with the machine's SHA-256 over the same bytes
// (both ends hash every byte once, so a ratio near 0.5 means hashing is the limit).
//
// Prints `ratio file-vs-sha256 <transfer rate ÷ SHA-256 rate>`. The size is
// TESSARANTH_BENCH_FILE_BYTES (default 1 GiB).

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "files/file_center.h"
#include "files/file_digest.h"
#include "report.h"
#include "support/file_center_rig.h"
#include "support/file_link_double.h"
#include "wire/bytes.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;

std::uint64_t fileBytes() {
  if (const char* text = std::getenv("TESSARANTH_BENCH_FILE_BYTES")) {
    const long long value = std::atoll(text);
    if (value > 0) return static_cast<std::uint64_t>(value);
  }
  return 1ull << 30;
}

// A centre on a real "tessaranth.files" queue whose list changes are watched on a real main
// queue thread.
struct Side {
  std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>();
  std::shared_ptr<FileCenter> center;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<FileItem> items;

  Side(const fs::path& root, const std::string& name) {
    FileCenter::Dependencies deps;
    deps.queue = SerialQueue::make("tessaranth.files");
    deps.main = main;
    deps.incoming = root / name / "Incoming";
    deps.downloads = root / name / "Downloads";
    deps.mover = FileMover::system();
    deps.hasher = std::make_shared<DigestWorker>();
    center = FileCenter::make(std::move(deps));
    center->setCallbacks({.onChange =
                              [this](std::vector<FileItem> list) {
                                std::lock_guard lock(mutex);
                                items = std::move(list);
                                changed.notify_all();
                              },
                          .setClipboard = nullptr,
                          .onPhoneTakesFiles = nullptr});
  }
  // Runs the main queue until an item is finished.
  void waitFinished() {
    for (;;) {
      main->runFor(std::chrono::milliseconds(20));
      std::lock_guard lock(mutex);
      if (!items.empty() && items.front().state.finished()) return;
    }
  }
};

double transferRate(const fs::path& root, const fs::path& file, std::uint64_t size, int round) {
  const fs::path here = root / ("round" + std::to_string(round));
  Side sender(here, "sender");
  Side receiver(here, "receiver");
  auto [toReceiver, toSender] = test::MemoryFileLink::pair(
      *sender.center, "AAAA0001", "Sender", *receiver.center, "BBBB0002", "Receiver");
  sender.center->linked(toReceiver, "Receiver", "BBBB0002");
  receiver.center->linked(toSender, "Sender", "AAAA0001");
  const auto start = std::chrono::steady_clock::now();
  sender.center->send({file});
  sender.waitFinished();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard lock(sender.mutex);
    if (sender.items.front().state != FileItem::State::done()) {
      std::fprintf(stderr, "files bench: the transfer failed\n");
      std::exit(1);
    }
  }
  std::error_code ignored;
  fs::remove_all(here, ignored);
  return static_cast<double>(size) / seconds;
}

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

}  // namespace
}  // namespace tessaranth

int main() {
  using namespace tessaranth;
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
  int round = 0;
  bench::compareRates(
      "file-vs-sha256", "file transfer", "sha256",
      [&](bool) { return transferRate(root.path(), file, size, round++); },
      [&](bool) { return sha256Rate(file, size); }, 3);
  return 0;
}
