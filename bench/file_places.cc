// Devices beside the live one fill the real `tessaranth`'s 8 places for arriving files with
// arrivals that keep moving, each sent as docs/protocol.md has a sender do it; then Laptop V
// beside offers a file. Two cases, each run RUNS times (3 by default):
//   two-slow:   Laptops U and W, four files each, each file moving a byte every 15 s;
//   weak-phone: Laptop U alone, eight files at 2.5 kB/s each (a phone on a weak network).
// Prints `latency file-place-<case> <median ms> <p95 ms>`: from V's first offer to the host's
// accept (goal: within 45 s). A run fails (no line; exit status 1) unless every file lands whole,
// once, in the host's downloads folder, and every file that gave its place way resumed at the
// bytes the host had acknowledged; each run's figures are on a `note:` line. CASE=<name> runs one.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "files/file_msg.h"
#include "report.h"
#include "support/host_log.h"
#include "support/host_process_rig.h"
#include "support/test_peer.h"
#include "wire/crypto.h"
#include "wire/framed_connection.h"
#include "wire/json.h"
#include "wire/pairing_store.h"

namespace tessaranth::bench {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kTick = 20ms;
constexpr auto kAcceptLimit = 120s;
constexpr auto kLandLimit = 600s;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  }
  return bytes;
}

// One paired device's link to the host, its file records gathered as they come.
struct Device {
  std::string name;
  Bytes id = randomBytes(16);
  PairedDevice paired;
  std::shared_ptr<SerialQueue> queue;
  std::shared_ptr<test::TestPeer> peer;
  std::mutex mutex;
  std::vector<std::pair<FileOp, Bytes>> inbox;

  std::vector<std::pair<FileOp, Bytes>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(inbox, {});
  }
  void send(FileOp op, Bytes payload) { peer->sendRecord(clientTypeByte(op), std::move(payload)); }
};

// One file sent to the host: its offer repeated every 20 s until answered; from the accepted
// offset `step` bytes every `every`; `done` once all are acknowledged. 20 s without an ack of
// bytes it sent: it offers the file again and resumes where the accept says.
struct Upload {
  Device* device;
  FileOffer offer;
  Bytes bytes;
  std::size_t step;
  Clock::duration every;
  std::optional<Clock::time_point> started{}, firstAccept{};
  Clock::time_point lastOffer{}, lastAck{}, nextChunk{};
  bool accepted = false, doneSent = false, saved = false;
  std::uint64_t sent = 0, acked = 0;
  std::vector<std::uint64_t> resumedAt{};    // the offsets the host's accepts named
  std::vector<std::uint64_t> heldAtStall{};  // what the host had acknowledged before each stall
  bool stalled = false;

  void start() {
    started = Clock::now();
    offerIt();
  }
  void offerIt() {
    lastOffer = Clock::now();
    doneSent = false;
    device->send(FileOp::offer, offer.encoded());
  }
  void read(FileOp op, const Bytes& payload) {
    const auto now = Clock::now();
    if (op == FileOp::accept) {
      const auto fields = FileMsg::readIdOffset(payload);
      if (fields.id != offer.id || accepted) return;
      if (!firstAccept) firstAccept = now;
      if (stalled) heldAtStall.push_back(acked);
      stalled = false;
      accepted = true;
      sent = acked = fields.offset;
      resumedAt.push_back(fields.offset);
      lastAck = nextChunk = now;
    } else if (op == FileOp::ack) {
      const auto fields = FileMsg::readIdOffset(payload);
      if (fields.id != offer.id || !accepted) return;
      acked = std::max(acked, fields.offset);
      lastAck = now;
    } else if (op == FileOp::saved && FileMsg::readSaved(payload).id == offer.id) {
      saved = true;
    }
  }
  void play() {
    if (!started || saved) return;
    const auto now = Clock::now();
    if (!accepted) {
      if (now - lastOffer >= 20s) offerIt();
      return;
    }
    if (acked < sent && now - lastAck >= 20s) {
      stalled = true;
      accepted = false;
      offerIt();
      return;
    }
    if (sent < bytes.size() && now >= nextChunk) {
      const std::size_t length = std::min(step, bytes.size() - static_cast<std::size_t>(sent));
      device->send(FileOp::chunk,
                   FileMsg::chunk(offer.id, sent, ByteView(bytes.data() + sent, length)));
      sent += length;
      nextChunk = now + every;
    }
    if (sent == bytes.size() && acked == sent && !doneSent) {
      doneSent = true;
      device->send(FileOp::done, FileMsg::done(offer.id, crypto::sha256(bytes)));
    }
  }
};

struct Case {
  const char* name;
  std::size_t fromU, fromW, size, step;
  Clock::duration every;
};

bool linkUp(Device& device, const test::HostProcessRig& rig) {
  const int fd = test::connectWhenListening(rig.port, 60s);
  if (fd < 0) return false;
  device.queue = SerialQueue::make("tessaranth.bench.peer");
  device.peer = test::TestPeer::make(FramedConnection::make(fd, device.queue), device.queue);
  device.peer->onRecord = [&device](const test::TestPeer::Record& record) {
    if (const auto op = fileOpFromHostByte(record.type)) {
      std::lock_guard lock(device.mutex);
      device.inbox.emplace_back(*op, record.payload);
    }
  };
  test::TestPeer::Options options;
  options.deviceId = device.id;
  device.peer->resume(device.paired.key, rig.hostId, options);
  if (!device.peer->waitFor([](const auto& s) { return s.established || s.closed; }, 30s) ||
      !device.peer->state().established) {
    std::fprintf(stderr, "file places: %s's link did not come up: %s\n", device.name.c_str(),
                 device.peer->state().failure().c_str());
    return false;
  }
  device.peer->keepAlive();
  return true;
}

// One run; the milliseconds from V's first offer to its accept, or nothing when it failed.
std::optional<double> runOnce(const Case& c, int run) {
  test::HostProcessRig rig;
  const fs::path downloads = rig.home / "downloads";
  setenv("TESSARANTH_DOWNLOADS", downloads.c_str(), 1);
  std::vector<std::unique_ptr<Device>> devices;
  for (const char* name : {"Laptop U", "Laptop W", "Laptop V"}) {
    devices.push_back(std::make_unique<Device>());
    devices.back()->name = name;
  }
  {
    auto observers = SerialQueue::make("bench.pairing");
    auto writer = SerialQueue::make("bench.pairing.writer");
    PairingStore::Dependencies dependencies;
    dependencies.writer = writer;
    auto store = PairingStore::create(rig.home / "support", *observers, std::move(dependencies));
    for (auto& each : devices) each->paired = store->addDevice(each->id, each->name);
    store.reset();
    observers->sync([] {});
    writer->sync([] {});
  }
  // The centre's lines (who gave way to whom) are written in verbose mode.
  setenv("TESSARANTH_VERBOSE", "1", 1);
  const fs::path logPath = rig.home / "host.log";
  auto host = rig.startHost(TESSARANTH_EXECUTABLE, logPath);
  if (!host) return std::nullopt;
  test::HostLog log(logPath);
  Device& u = *devices[0];
  Device& w = *devices[1];
  Device& v = *devices[2];
  // The live device: a viewer that asks for no picture.
  Device live;
  live.name = "Viewer Y";
  live.id = rig.deviceId;
  live.paired = rig.device;
  bool up = linkUp(live, rig);
  if (up) {
    live.peer->sendRecord(
        MsgType::clientInfo,
        jsonData(JsonValue{
            {"client", "linux"}, {"name", "Viewer Y"}, {"settings", JsonValue{{"video", false}}}}));
    // Devices beside say nothing of themselves: a client information would take the live link.
    for (auto& each : devices) up = up && linkUp(*each, rig);
  }
  auto fail = [&](const char* why) -> std::optional<double> {
    std::fprintf(stderr, "file places %s run %d: %s; the host's lines:\n%s\n", c.name, run, why,
                 log.text().c_str());
    host->terminateWith(SIGTERM, 10s);
    return std::nullopt;
  };
  if (!up) return fail("a link did not come up");
  std::this_thread::sleep_for(500ms);

  std::vector<Upload> holders;
  for (std::size_t i = 0; i < c.fromU + c.fromW; ++i) {
    const bool fromU = i < c.fromU;
    const auto id = static_cast<std::uint32_t>(10 + i);
    const std::string name =
        std::string(fromU ? "from-u-" : "from-w-") + std::to_string(i) + ".bin";
    holders.push_back(Upload{.device = fromU ? &u : &w,
                             .offer = {.id = id,
                                       .size = c.size,
                                       .kind = FileKind::file,
                                       .batch = id,
                                       .index = 0,
                                       .count = 1,
                                       .name = name,
                                       .mime = "application/octet-stream"},
                             .bytes = pattern(c.size, static_cast<std::uint8_t>(id)),
                             .step = c.step,
                             .every = c.every});
  }
  Upload fromV{.device = &v,
               .offer = {.id = 50,
                         .size = 3000,
                         .kind = FileKind::file,
                         .batch = 50,
                         .index = 0,
                         .count = 1,
                         .name = "from-v.bin",
                         .mime = "application/octet-stream"},
               .bytes = pattern(3000, 50),
               .step = 100,
               .every = 100ms};
  std::vector<Upload*> all{&fromV};
  for (auto& each : holders) all.push_back(&each);
  auto play = [&](Clock::duration limit, const auto& until) {
    const auto end = Clock::now() + limit;
    while (!until()) {
      if (Clock::now() >= end) return false;
      for (Device* device : {&u, &w, &v}) {
        for (const auto& [op, payload] : device->take()) {
          for (Upload* each : all) {
            if (each->device == device) each->read(op, payload);
          }
        }
      }
      for (Upload* each : all) each->play();
      std::this_thread::sleep_for(kTick);
    }
    return true;
  };
  for (auto& each : holders) each.start();
  if (!play(60s, [&] {
        return std::all_of(holders.begin(), holders.end(),
                           [](const Upload& each) { return each.firstAccept.has_value(); });
      })) {
    return fail("the 8 files beside were not all taken");
  }
  play(1s, [] { return false; });
  fromV.start();
  if (!play(kAcceptLimit, [&] { return fromV.firstAccept.has_value(); })) {
    return fail("V's offer was not accepted");
  }
  const double waited =
      std::chrono::duration<double, std::milli>(*fromV.firstAccept - *fromV.started).count();
  if (!play(kLandLimit, [&] {
        return std::all_of(all.begin(), all.end(), [](const Upload* each) { return each->saved; });
      })) {
    return fail("not every file landed");
  }
  std::size_t gaveWay = 0;
  for (const Upload* each : all) {
    std::ifstream in(downloads / each->offer.name, std::ios::binary);
    const Bytes landed{std::istreambuf_iterator<char>(in), {}};
    if (landed != each->bytes) return fail("a file landed damaged");
    for (std::size_t i = 0; i < each->heldAtStall.size(); ++i) {
      if (each->resumedAt.at(i + 1) != each->heldAtStall[i]) {
        return fail("a file that gave way resumed elsewhere than the host held");
      }
    }
    gaveWay += each->heldAtStall.size();
  }
  const auto files = std::distance(fs::directory_iterator(downloads), fs::directory_iterator());
  if (files != static_cast<long>(all.size())) return fail("a file landed twice");
  const std::string text = log.text();
  std::size_t lines = 0;
  for (std::size_t at = text.find(" gives way to Laptop V: it holds "); at != std::string::npos;
       at = text.find(" gives way to Laptop V: it holds ", at + 1)) {
    ++lines;
  }
  if (lines == 0 ||
      text.find(" gives way to Laptop V: its 20 s turn is over") == std::string::npos) {
    return fail("the log does not say who gave way to V, and why");
  }
  std::printf(
      "note: %s run %d: V accepted after %.0f ms; %zu files gave way and resumed at the "
      "bytes held; %zu lines of a place given to V; all %zu files whole, once\n",
      c.name, run, waited, gaveWay, lines, all.size());
  std::fflush(stdout);
  host->terminateWith(SIGTERM, 10s);
  return waited;
}

int run() {
  const int runs = std::getenv("RUNS") ? std::max(1, std::atoi(std::getenv("RUNS"))) : 3;
  const Case cases[] = {
      {"two-slow", 4, 4, 6, 1, 15s},
      {"weak-phone", 8, 0, 100'000, 250, 100ms},
  };
  int status = 0;
  const char* only = std::getenv("CASE");  // one case by its name; all without
  for (const auto& c : cases) {
    if (only && std::string(only) != c.name) continue;
    std::vector<double> waits;
    for (int run = 1; run <= runs; ++run) {
      const auto waited = runOnce(c, run);
      if (!waited) {
        status = 1;
        continue;
      }
      waits.push_back(*waited);
    }
    if (waits.size() == static_cast<std::size_t>(runs)) {
      printLatency((std::string("file-place-") + c.name).c_str(), waits);
    }
  }
  return status;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
