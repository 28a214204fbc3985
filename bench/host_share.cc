// What one device can take of the real `tessaranth` (each case against a host of its own):
//   key-flood       the live device sends pointer moves, key presses and key releases in turn, as
//                   fast as the socket takes them, for 8 s, while a fresh connection asks for the
//                   host's hello every second;
//   large-requests  seven paired devices beside the live one each send one `appOpen` record at
//                   the frame limit (a 32 MiB path) at the same moment, and wait for its answer;
//   trickle         one device beside the live one opens seven links, each sending the header of a
//                   32 MiB frame and then a byte a second, and another paired device then links;
//   beside          two, then three, paired devices beside the live one each hold one device's
//                   share of the read budget (a record of 33,554,433 bytes in pieces that drip in
//                   twice a second, or a 32 MiB frame trickled a byte a second); the live device
//                   then sends its largest records one after the other: a 16,777,216-byte
//                   clipboard picture whole, the same in pieces of 64 KiB, and a 20 MB text;
//   pause           the live device sends a 2 MiB picture (whole, then in pieces) through a proxy
//                   that passes 1 MB/s each way and nothing at all for 5 s in the middle.
// Prints:
//   memory host-share-key-flood-growth        how far the host's resident set (VmRSS) rose above
//                                             the idle host's at its highest (goal: under 32 MiB);
//   latency host-share-key-flood-hello        each fresh connection's wait for the host's hello
//                                             (goal: within 2 s);
//   memory host-share-large-requests-peak     the host's peak resident set (VmHWM) above the idle
//                                             host's (goal: under 300 MB, every request answered);
//   memory host-share-large-requests-after    its resident set 1 s after the last answer, above the
//                                             idle host's (goal: under 1 MB per link);
//   latency host-share-large-requests-answer  from the requests until each answer;
//   latency host-share-trickle-link           the other device's wait until its link is up (goal:
//                                             within 2 s);
//   latency host-share-beside-read            from each of the live device's large records' first
//                                             byte until the pong to a ping behind it (goal:
//                                             within 2 s);
//   ratio host-share-beside-kept              the share of beside runs whose live link still
//                                             answers 10 s after its last record (goal: 1);
//   latency host-share-pause-read             from the thaw until the pong to a ping behind the
//                                             picture;
//   ratio host-share-pause-kept               the share of pause runs whose picture is whole on
//                                             the host's clipboard and whose link still answers
//                                             10 s later (goal: 1).
// `bench_host_share beside pause` runs only the cases named (key-flood, large-requests, trickle,
// beside, pause).
// A request without an answer within 60 s, or a link not up within 10 s, counts as that long.
// Needs the test display's folder in TESSARANTH_TEST_XVFB_DIR (scripts/run-bench.sh starts it).

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "platform/png_encoder.h"
#include "report.h"
#include "settled_host.h"
#include "support/host_process_rig.h"
#include "support/loopback_tcp.h"
#include "support/paced_proxy.h"
#include "support/ping_flood.h"
#include "support/test_display.h"
#include "support/x_clipboard_peer.h"
#include "viewer/client_handshake.h"
#include "wire/byte_writer.h"
#include "wire/bytes.h"
#include "wire/crypto.h"
#include "wire/frame_transport.h"
#include "wire/json.h"
#include "wire/msg_type.h"
#include "wire/pairing_store.h"
#include "wire/record_cipher.h"

namespace tessaranth::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kIdleSettle = 2s;
constexpr auto kHelloLimit = 10s;
constexpr auto kAnswerLimit = 60s;
constexpr int kDevicesBeside = 7;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// VmHWM of `pid` in bytes, after its peak was set back to its resident set (clear_refs 5).
std::optional<long long> peakBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return std::nullopt;
}
bool resetPeak(pid_t pid) {
  std::ofstream refs("/proc/" + std::to_string(pid) + "/clear_refs");
  refs << "5";
  return static_cast<bool>(refs);
}

// A paired device's link over a blocking loopback socket of its own: resumed, then records sealed
// and opened by hand.
class Device {
 public:
  // Through `port` when given (a proxy in front of the host), else to the host's own.
  Device(const test::HostProcessRig& rig, const PairedDevice& device, const std::string& source,
         std::uint16_t port = 0)
      : fd_(test::connectLoopbackFrom(source.c_str(), port != 0 ? port : rig.port)) {
    const ClientHandshake handshake =
        ClientHandshake::resume(*fromHex(device.id), device.key, rig.hostId, std::nullopt);
    test::writeAll(fd_.get(), test::framed(handshake.hello()));
    const auto hello = frame(Clock::now() + kHelloLimit);
    if (!hello) throw std::runtime_error("no host hello");
    const auto result = handshake.keys(*hello);
    const auto proof = frame(Clock::now() + kHelloLimit);
    if (!proof) throw std::runtime_error("no host proof");
    handshake.verifyServerFinished(result.keys, *proof);
    test::writeAll(fd_.get(), test::framed(result.keys.clientFinished));
    tx_ = std::make_unique<RecordCipher>(result.keys.c2s);
    rx_ = std::make_unique<RecordCipher>(result.keys.s2c);
  }

  int fd() const { return fd_.get(); }
  void send(ByteView plaintext) { test::writeAll(fd_.get(), test::framed(tx_->seal(plaintext))); }
  void ping(std::uint64_t id = 0) { send(ByteWriter().u8(byteOf(MsgType::ping)).u64(id).data()); }
  // A piece of a record of `type` and payload length `length`, as "Records in pieces" says.
  void sendPiece(std::uint8_t type, std::uint32_t length, std::uint32_t offset, ByteView bytes) {
    send(ByteWriter().u8(0xF0).u8(type).u32(length).u32(offset).bytes(bytes).data());
  }
  // `payload` as a record of `type` in pieces of `piece` bytes, a ping between two pieces each
  // second as a viewer sends.
  void sendInPieces(std::uint8_t type, ByteView payload, std::size_t piece) {
    auto pinged = Clock::now();
    for (std::size_t at = 0; at < payload.size(); at += piece) {
      const std::size_t count = std::min(piece, payload.size() - at);
      sendPiece(type, static_cast<std::uint32_t>(payload.size()), static_cast<std::uint32_t>(at),
                payload.subspan(at, count));
      if (Clock::now() - pinged >= 1s) {
        ping();
        pinged = Clock::now();
      }
    }
  }
  // Pings with `id` (again every second) until the pong to it comes: the host has read all this
  // link sent before the first of them. False once `deadline` has passed or the link has ended.
  bool pong(std::uint64_t id, Clock::time_point deadline) {
    while (Clock::now() < deadline && !ended_) {
      ping(id);
      const auto until = std::min(deadline, Clock::now() + 1s);
      while (Clock::now() < until) {
        const auto body = frame(until);
        if (!body) break;
        Bytes record = rx_->open(*body);
        if (record.size() >= 9 && record.front() == byteOf(MsgType::pong) &&
            Bytes(record.begin() + 1, record.begin() + 9) == ByteWriter().u64(id).data()) {
          return true;
        }
      }
    }
    return false;
  }
  // The next record of `type` the host sends, pinging every second meanwhile (the host closes a
  // link that says nothing for 8 s); nothing once `deadline` has passed or the link has ended.
  std::optional<Bytes> await(MsgType type, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      ping();
      const auto until = std::min(deadline, Clock::now() + 1s);
      while (Clock::now() < until) {
        const auto body = frame(until);
        if (!body) break;
        Bytes record = rx_->open(*body);
        if (!record.empty() && record.front() == byteOf(type)) return record;
      }
      if (ended_) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  bool readExactly(std::uint8_t* into, std::size_t count, Clock::time_point deadline) {
    std::size_t have = 0;
    while (have < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd readable{fd_.get(), POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left.count())) != 1) return false;
      const ssize_t n = ::recv(fd_.get(), into + have, count - have, 0);
      if (n <= 0) {
        ended_ = true;
        return false;
      }
      have += static_cast<std::size_t>(n);
    }
    return true;
  }
  // A whole frame's body, or nothing by `deadline`. A frame cut by the deadline ends the reading
  // for good: a test device only reads until its answer.
  std::optional<Bytes> frame(Clock::time_point deadline) {
    std::uint8_t header[4];
    if (!readExactly(header, 4, deadline)) return std::nullopt;
    const std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                               (std::size_t{header[2]} << 8) | header[3];
    Bytes body(length);
    if (!readExactly(body.data(), length, deadline + kHelloLimit)) return std::nullopt;
    return body;
  }

  test::UniqueFd fd_;
  std::unique_ptr<RecordCipher> tx_;
  std::unique_ptr<RecordCipher> rx_;
  bool ended_ = false;
};

// The rig with `extra` more paired devices in the host's store, written before the host starts.
std::vector<PairedDevice> pairMore(const test::HostProcessRig& rig, int extra) {
  auto queue = SerialQueue::make("bench.pairing");
  auto store = PairingStore::create(rig.home / "support", *queue);
  std::vector<PairedDevice> devices;
  for (int i = 0; i < extra; ++i) {
    devices.push_back(store->addDevice(randomBytes(16), "Device " + std::to_string(i)));
  }
  return devices;
}

const PairedDevice& rigDevice(const test::HostProcessRig& rig) { return rig.device; }

// The live device: linked and introduced, pinging every second until it goes.
class LiveDevice {
 public:
  explicit LiveDevice(const test::HostProcessRig& rig) : device_(rig, rigDevice(rig), "127.0.0.1") {
    device_.send(ByteWriter()
                     .u8(byteOf(MsgType::clientInfo))
                     .bytes(jsonData(JsonValue{{"client", "linux"}, {"name", "Live"}}))
                     .data());
    pinger_ = std::thread([this] {
      Bytes drain(1 << 16);
      while (!stop_) {
        device_.ping();
        const auto until = Clock::now() + 1s;
        while (!stop_ && Clock::now() < until) {
          pollfd readable{device_.fd(), POLLIN, 0};
          if (::poll(&readable, 1, 50) == 1 &&
              ::recv(device_.fd(), drain.data(), drain.size(), MSG_DONTWAIT) <= 0) {
            return;
          }
        }
      }
    });
  }
  ~LiveDevice() {
    stop_ = true;
    pinger_.join();
  }

 private:
  Device device_;
  std::atomic<bool> stop_{false};
  std::thread pinger_;
};

struct Started {
  test::HostProcessRig rig;
  std::vector<PairedDevice> devices;
  std::optional<SettledHost> host;
};

std::unique_ptr<Started> start(int extra) {
  auto started = std::make_unique<Started>();
  started->devices = pairMore(started->rig, extra);
  auto host = startSettledHost(started->rig, TESSARANTH_EXECUTABLE, "host_share",
                               test::kHostListenLimit, kIdleSettle);
  if (!host) return nullptr;
  started->host.emplace(std::move(*host));
  return started;
}

struct KeyFlood {
  long long growth = 0;
  std::vector<double> hellos;
};

std::optional<KeyFlood> keyFlood() {
  auto started = start(0);
  if (!started) return std::nullopt;
  test::HostProcessRig& rig = started->rig;
  const pid_t pid = started->host->process.pid();
  KeyFlood figures;
  long long highest = started->host->idle;
  {
    test::PingFlood flood(
        rig.port, rig.deviceId, rig.device.key, rig.hostId, true, [](std::uint64_t n) {
          if (n % 3 == 0) {
            const float at = static_cast<float>(n % 1000) / 1000.0f;
            return ByteWriter().u8(byteOf(MsgType::mouseAbs)).f32(at).f32(1 - at).data();
          }
          return ByteWriter()
              .u8(byteOf(MsgType::key))
              .u16(static_cast<std::uint16_t>((n / 3) % 16))
              .u8(n % 3 == 1 ? 1 : 0)
              .u32(0)
              .data();
        });
    const auto end = Clock::now() + 8s;
    for (int fresh = 0; Clock::now() < end; ++fresh) {
      const auto next = Clock::now() + 1s;
      figures.hellos.push_back(
          freshHello(rig, "127.0.1." + std::to_string(10 + fresh), kHelloLimit));
      while (Clock::now() < next) {
        if (const auto now = residentBytes(pid)) highest = std::max(highest, *now);
        std::this_thread::sleep_for(10ms);
      }
    }
    if (!flood.linked()) {
      std::fprintf(stderr, "host_share: the flooding device never linked: %s\n",
                   flood.failure().c_str());
      return std::nullopt;
    }
    std::fprintf(stderr, "host_share: %llu input records sent\n",
                 static_cast<unsigned long long>(flood.pings()));
  }
  started->host->process.terminateWith(SIGTERM, 10s);
  figures.growth = highest - started->host->idle;
  return figures;
}

struct LargeRequests {
  long long peak = 0;
  long long after = 0;
  std::vector<double> answers;
};

std::optional<LargeRequests> largeRequests() {
  auto started = start(kDevicesBeside);
  if (!started) return std::nullopt;
  test::HostProcessRig& rig = started->rig;
  const pid_t pid = started->host->process.pid();
  LargeRequests figures;
  LiveDevice live(rig);
  std::vector<std::unique_ptr<Device>> beside;
  for (int i = 0; i < kDevicesBeside; ++i) {
    beside.push_back(std::make_unique<Device>(rig, started->devices[static_cast<std::size_t>(i)],
                                              "127.0.2." + std::to_string(10 + i)));
  }
  // One record at the frame limit: the type byte, the JSON and the tag fill it.
  const std::string head = "{\"path\":\"/", tail = "\"}";
  const std::size_t pathLength =
      FrameTransport::kMaxFrameLength - crypto::kAesGcmTagLength - 1 - head.size() - tail.size();
  Bytes request;
  request.reserve(FrameTransport::kMaxFrameLength);
  request.push_back(byteOf(MsgType::appOpen));
  request.insert(request.end(), head.begin(), head.end());
  request.insert(request.end(), pathLength, 'a');
  request.insert(request.end(), tail.begin(), tail.end());
  std::this_thread::sleep_for(1s);  // the links settled
  const long long idle = residentBytes(pid).value_or(started->host->idle);
  if (!resetPeak(pid)) std::fprintf(stderr, "host_share: cannot reset the host's peak\n");

  std::vector<double> answers(kDevicesBeside, 0);
  std::atomic<int> answered{0};
  const auto sent = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kDevicesBeside; ++i) {
    threads.emplace_back([&, i] {
      Device& device = *beside[static_cast<std::size_t>(i)];
      const double limit = std::chrono::duration<double, std::milli>(kAnswerLimit).count();
      try {
        device.send(request);
        const bool got = device.await(MsgType::appResult, sent + kAnswerLimit).has_value();
        answers[static_cast<std::size_t>(i)] = got ? millisSince(sent) : limit;
        if (got) ++answered;
      } catch (const std::exception& error) {
        std::fprintf(stderr, "host_share: device %d: %s\n", i, error.what());
        answers[static_cast<std::size_t>(i)] = limit;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::this_thread::sleep_for(1s);
  figures.peak = peakBytes(pid).value_or(idle) - idle;
  figures.after = residentBytes(pid).value_or(idle) - idle;
  figures.answers = answers;
  std::fprintf(stderr, "host_share: %d of %d large requests answered\n", answered.load(),
               kDevicesBeside);
  beside.clear();
  started->host->process.terminateWith(SIGTERM, 10s);
  return figures;
}

std::optional<std::vector<double>> trickle() {
  auto started = start(2);
  if (!started) return std::nullopt;
  test::HostProcessRig& rig = started->rig;
  LiveDevice live(rig);
  const PairedDevice& trickler = started->devices[0];
  std::vector<std::unique_ptr<Device>> links;
  for (int i = 0; i < kDevicesBeside; ++i) {
    links.push_back(std::make_unique<Device>(rig, trickler, "127.0.3." + std::to_string(10 + i)));
    test::writeAll(links.back()->fd(), test::frameHeader(FrameTransport::kMaxFrameLength));
  }
  std::vector<double> waits;
  for (int round = 0; round < 5; ++round) {
    for (auto& link : links) {
      const std::uint8_t byte = 0;
      // A link the host has closed takes no more; that is as good as a byte.
      (void)::send(link->fd(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    const auto start = Clock::now();
    try {
      Device other(rig, started->devices[1], "127.0.4." + std::to_string(10 + round));
      waits.push_back(millisSince(start));
    } catch (const std::exception&) {
      waits.push_back(std::chrono::duration<double, std::milli>(kHelloLimit).count());
    }
    std::this_thread::sleep_for(1s);
  }
  links.clear();
  started->host->process.terminateWith(SIGTERM, 10s);
  return waits;
}

// The live device: linked first and introduced, so the devices that link after it are beside.
std::unique_ptr<Device> liveDevice(const test::HostProcessRig& rig, std::uint16_t port = 0) {
  auto device = std::make_unique<Device>(rig, rigDevice(rig), "127.0.0.1", port);
  device->send(ByteWriter()
                   .u8(byteOf(MsgType::clientInfo))
                   .bytes(jsonData(JsonValue{{"client", "linux"}, {"name", "Live"}}))
                   .data());
  if (!device->pong(1, Clock::now() + kHelloLimit)) throw std::runtime_error("no first pong");
  return device;
}

// Whether the live link still answers after 10 s more of pings (longer than any of the host's
// limits of a link).
bool kept(Device& device, std::uint64_t id) {
  device.await(MsgType::appResult, Clock::now() + 10s);
  return device.pong(id, Clock::now() + 5s);
}

struct Beside {
  std::vector<double> reads;
  int runs = 0;
  int kept = 0;
};

// `count` devices beside the live one each hold one device's share; the live device's largest
// records are timed from their first byte until the pong behind them.
void besideRun(int count, bool pieces, Beside& figures) {
  auto started = start(count);
  if (!started) throw std::runtime_error("no host");
  test::HostProcessRig& rig = started->rig;
  auto live = liveDevice(rig);
  std::vector<std::unique_ptr<Device>> beside;
  const std::uint8_t hoarded = byteOf(MsgType::appOpen);
  const std::uint32_t whole = FrameTransport::kMaxFrameLength;  // its payload: one device's share
  for (int i = 0; i < count; ++i) {
    beside.push_back(std::make_unique<Device>(rig, started->devices[static_cast<std::size_t>(i)],
                                              "127.0.5." + std::to_string(10 + i)));
    if (pieces) {
      beside.back()->sendPiece(hoarded, whole, 0, Bytes(1000, 'a'));
    } else {
      test::writeAll(beside.back()->fd(), test::frameHeader(FrameTransport::kMaxFrameLength));
    }
  }
  // The shares are held as long as the live device sends: pieces twice a second, or a byte.
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    std::uint32_t offset = 1000;
    for (int tick = 0; !stop; ++tick) {
      for (auto& device : beside) {
        try {
          if (pieces) {
            device->sendPiece(hoarded, whole, offset, Bytes(16, 'a'));
          } else if (tick % 2 == 0) {
            const std::uint8_t byte = 0;
            (void)::send(device->fd(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          }
        } catch (const std::exception&) {
          // A device beside whose link the host ended (the third waits for room) drips no more.
        }
      }
      offset += 16;
      std::this_thread::sleep_for(500ms);
    }
  });
  std::this_thread::sleep_for(1s);  // the shares are taken

  Bytes picture(std::size_t{16} << 20);
  std::mt19937 random(3);
  for (auto& byte : picture) byte = static_cast<std::uint8_t>(random());
  const std::uint8_t image = byteOf(MsgType::clipboardImageIn);
  const std::string text(20'000'000, 't');
  struct Record {
    const char* what;
    std::function<void()> send;
  } records[] = {
      {"picture whole",
       [&] {
         Bytes record{image};
         record.insert(record.end(), picture.begin(), picture.end());
         live->send(record);
       }},
      {"picture in pieces", [&] { live->sendInPieces(image, picture, 64 * 1024); }},
      {"text",
       [&] {
         Bytes record{byteOf(MsgType::clipboardIn)};
         record.insert(record.end(), text.begin(), text.end());
         live->send(record);
       }},
  };
  std::uint64_t id = 100;
  bool all = true;
  for (const Record& record : records) {
    const auto began = Clock::now();
    bool read = false;
    try {
      record.send();
      read = live->pong(++id, began + kHelloLimit);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "host_share: beside: %s: %s\n", record.what, error.what());
    }
    const double took = read ? millisSince(began) : 10'000;
    std::fprintf(stderr, "host_share: %d beside, %s: %s %s in %.0f ms\n", count,
                 pieces ? "dripping pieces" : "trickled frames", record.what,
                 read ? "read" : "NOT read", took);
    figures.reads.push_back(took);
    all = all && read;
    // Its room goes back once the host has put it on the clipboard.
    std::this_thread::sleep_for(1s);
  }
  const bool stayed = all && kept(*live, ++id);
  std::fprintf(stderr, "host_share: %d beside, %s: the live link %s\n", count,
               pieces ? "dripping pieces" : "trickled frames", stayed ? "kept" : "NOT kept");
  ++figures.runs;
  if (stayed) ++figures.kept;
  stop = true;
  drip.join();
  beside.clear();
  live.reset();
  started->host->process.terminateWith(SIGTERM, 10s);
}

std::optional<Beside> besideDevices() {
  Beside figures;
  for (const int count : {2, 3}) {
    for (const bool pieces : {true, false}) besideRun(count, pieces, figures);
  }
  return figures;
}

struct Pause {
  std::vector<double> reads;
  int runs = 0;
  int kept = 0;
};

std::optional<Pause> pause() {
  // Noise does not compress: about 2 MiB of PNG.
  const int width = 1024, height = 512;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  std::mt19937 random(5);
  for (auto& byte : rgba) byte = static_cast<std::uint8_t>(random());
  const auto png = encodePng(width, height, rgba);
  if (!png) throw std::runtime_error("no PNG");
  Pause figures;
  for (const bool pieces : {false, true}) {
    auto started = start(0);
    if (!started) throw std::runtime_error("no host");
    test::PacedProxy proxy(started->rig.port, 1'000'000);
    auto live = liveDevice(started->rig, proxy.port());
    test::XClipboardPeer clipboard(test::testDisplay());
    const std::uint8_t image = byteOf(MsgType::clipboardImageIn);
    // The link passes nothing either way from 1 s into the picture for 5 s.
    Clock::time_point thawed;
    std::thread freezer([&] {
      std::this_thread::sleep_for(1s);
      proxy.freeze();
      std::this_thread::sleep_for(5s);
      thawed = Clock::now();
      proxy.thaw();
    });
    bool read = false;
    try {
      if (pieces) {
        live->sendInPieces(image, *png, 64 * 1024);
      } else {
        Bytes record{image};
        record.insert(record.end(), png->begin(), png->end());
        live->send(record);
      }
      read = live->pong(7, Clock::now() + 20s);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "host_share: pause: %s\n", error.what());
    }
    freezer.join();
    const double took = read ? millisSince(thawed) : 20'000;
    figures.reads.push_back(took);
    bool whole = false;
    for (int look = 0; read && !whole && look < 20; ++look) {
      const auto converted = clipboard.convert("image/png");
      whole = converted && converted->data == *png;
      if (!whole) std::this_thread::sleep_for(250ms);
    }
    const bool stayed = whole && kept(*live, 8);
    std::fprintf(stderr,
                 "host_share: pause, %s: %zu bytes %s %.0f ms after the thaw, %s on the "
                 "clipboard, the link %s\n",
                 pieces ? "in pieces" : "whole", png->size(), read ? "read" : "NOT read", took,
                 whole ? "whole" : "NOT whole", stayed ? "kept" : "NOT kept");
    ++figures.runs;
    if (stayed) ++figures.kept;
    live.reset();
    started->host->process.terminateWith(SIGTERM, 10s);
  }
  return figures;
}

template <typename F>
auto orSay(const char* what, F measure) -> decltype(measure()) {
  try {
    return measure();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "host_share: %s: %s\n", what, error.what());
    return std::nullopt;
  }
}

int run(const std::vector<std::string_view>& only) {
  const auto wanted = [&](std::string_view name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };
  bool failed = false;
  if (wanted("key-flood")) {
    const auto flood = orSay("key flood", keyFlood);
    failed = failed || !flood;
    if (flood) {
      printMemory("host-share-key-flood-growth", std::max(0LL, flood->growth));
      printLatency("host-share-key-flood-hello", flood->hellos);
    }
  }
  if (wanted("large-requests")) {
    const auto large = orSay("large requests", largeRequests);
    failed = failed || !large;
    if (large) {
      printMemory("host-share-large-requests-peak", std::max(0LL, large->peak));
      printMemory("host-share-large-requests-after", std::max(0LL, large->after));
      printLatency("host-share-large-requests-answer", large->answers);
    }
  }
  if (wanted("trickle")) {
    const auto trickled = orSay("trickle", trickle);
    failed = failed || !trickled;
    if (trickled) printLatency("host-share-trickle-link", *trickled);
  }
  if (wanted("beside")) {
    const auto beside = orSay("beside", besideDevices);
    failed = failed || !beside;
    if (beside) {
      printLatency("host-share-beside-read", beside->reads);
      std::printf("ratio host-share-beside-kept %.3f\n",
                  static_cast<double>(beside->kept) / beside->runs);
    }
  }
  if (wanted("pause")) {
    const auto paused = orSay("pause", pause);
    failed = failed || !paused;
    if (paused) {
      printLatency("host-share-pause-read", paused->reads);
      std::printf("ratio host-share-pause-kept %.3f\n",
                  static_cast<double>(paused->kept) / paused->runs);
    }
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main(int argc, char** argv) {
  // Options (scripts/run-bench.sh passes one) are not case names.
  std::vector<std::string_view> only;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).rfind("--", 0) != 0) only.emplace_back(argv[i]);
  }
  return tessaranth::bench::run(only);
}
