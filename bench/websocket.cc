// Relay WebSocket throughput against TCP framing over loopback, in the same run, and the round
// trip of a small message through the relay.
//
// Throughput: N messages of L bytes from one WebSocketConnection to the relay double, which reads
// them as a relay does (whole messages, counted); the reference is one FramedConnection sending
// the same frames to another over one loopback TCP connection. Both senders keep their backlog
// under the same bound, as a session pacing bulk data does. Payload bytes are counted on both
// sides. Rounds alternate; the medians give `ratio ws-vs-tcp-<size> <ws ÷ tcp>`.
//
// Sealed records over TLS: the same comparison with what a relayed link really carries, records
// sealed by a RecordCipher into the transport's spare buffers, sent over "wss" to the relay double
// (a certificate from a test authority) against the same records over framed TCP. Prints
// `ratio wss-vs-tcp-<size> <wss ÷ tcp>` for 1 MiB and 64 KiB records.
//
// Round trip: a host data channel and a phone joined through the relay double (two WebSocket
// hops each way, as a relayed link has); the phone echoes, the host times each 64-byte message.
// Prints `latency ws-rtt <median ms> <p95 ms>`.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "framed_run.h"
#include "report.h"
#include "support/loopback_tcp.h"
#include "support/relay_server_double.h"
#include "support/test_certificates.h"
#include "wire/framed_connection.h"
#include "wire/record_cipher.h"
#include "wire/tcp_options.h"
#include "wire/web_socket_connection.h"

namespace tessaranth {
namespace {

using Clock = std::chrono::steady_clock;
using test::RelayServerDouble;

const Bytes kSecret(32, 0x33);

WebSocketConnection::Headers hostHeaders() {
  return {{"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)},
          {"X-Room-Secret", hex(kSecret)}};
}

// A record stream's producer: each frame is one record of `length - 16` plaintext bytes, sealed
// into the frame's buffer.
bench::Produce sealedRecords(std::size_t length) {
  auto cipher = std::make_shared<RecordCipher>(Bytes(32, 0x42));
  auto plaintext = std::make_shared<Bytes>(length - 16, 0x5A);
  return [cipher, plaintext](std::size_t, Bytes& frame) { cipher->seal(*plaintext, frame); };
}

// A relay double with TLS and the trust anchor that its clients need.
struct TlsRelay {
  test::TestCertificateAuthority authority;
  RelayServerDouble relay{tlsOptions(authority)};

  static RelayServerDouble::Options tlsOptions(const test::TestCertificateAuthority& authority) {
    const auto certificate = authority.issue({"localhost"});
    RelayServerDouble::Options options;
    options.keepMessages = false;
    options.tls = RelayServerDouble::Tls{certificate.certificatePem, certificate.privateKeyPem};
    return options;
  }
};

// Payload bytes per second of one WebSocket run into the relay double, timed (as framed_run.h
// does) from the receipt of the warm-up frames' bytes to the last byte.
double runWebSocket(RelayServerDouble& relay, const std::string& host, const std::string& anchor,
                    std::size_t length, std::size_t frames, bench::Produce produce = {}) {
  const std::string room = RelayServerDouble::roomFor(kSecret);
  auto queue = SerialQueue::make("tessaranth.bench.send");
  std::promise<void> ready;
  std::shared_ptr<WebSocketConnection> sender;
  queue->sync([&] {
    sender = WebSocketConnection::make(relay.dataUrl(room, std::string(32, 'a'), host),
                                       hostHeaders(), queue, "relay", true, anchor);
    sender->onReady = [&] { ready.set_value(); };
    sender->start();
  });
  ready.get_future().wait();
  const int id = relay.waitForOpen(RelayServerDouble::Kind::data, room);
  const std::size_t total = length * frames;
  const std::size_t warmBytes = length * bench::warmUpFrames(length, frames);

  auto driver = bench::drive(queue, sender, frames, length, std::move(produce));
  // Polled rather than waited for: a wake-up of this thread per received message would cost
  // the relay double more than the transport under measurement.
  while (relay.connection(id).bytesReceived < warmBytes) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto start = Clock::now();
  while (relay.connection(id).bytesReceived < total) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto elapsed = Clock::now() - start;
  driver.join();

  queue->sync([&] {
    sender->close();
    sender.reset();
  });
  return static_cast<double>(total - warmBytes) / std::chrono::duration<double>(elapsed).count();
}

void compare(const char* name, std::size_t length, std::size_t frames, int rounds) {
  RelayServerDouble relay(RelayServerDouble::Options{.keepMessages = false});
  bench::compareRates(
      name, "websocket", "tcp framing",
      [&](bool warmUp) {
        return runWebSocket(relay, "127.0.0.1", {}, length, warmUp ? frames / 4 : frames);
      },
      [&](bool warmUp) { return bench::framedRate(length, warmUp ? frames / 4 : frames, false); },
      rounds);
}

void compareSealed(const char* name, std::size_t length, std::size_t frames, int rounds) {
  TlsRelay tls;
  bench::compareRates(
      name, "wss", "tcp framing",
      [&](bool warmUp) {
        return runWebSocket(tls.relay, "localhost", tls.authority.certificatePem(), length,
                            warmUp ? frames / 4 : frames, sealedRecords(length));
      },
      [&](bool warmUp) {
        return bench::framedRate(length, warmUp ? frames / 4 : frames, false,
                                 sealedRecords(length));
      },
      rounds);
}

void roundTrip(int samples) {
  RelayServerDouble relay;
  const std::string room = RelayServerDouble::roomFor(kSecret);
  auto hostQueue = SerialQueue::make("tessaranth.bench.host");
  auto phoneQueue = SerialQueue::make("tessaranth.bench.phone");
  const std::string channel(32, 'b');
  std::shared_ptr<WebSocketConnection> host, phone;
  std::promise<void> hostReady, phoneReady;
  hostQueue->sync([&] {
    host = WebSocketConnection::make(relay.dataUrl(room, channel), hostHeaders(), hostQueue,
                                     "relay", true);
    host->onReady = [&] { hostReady.set_value(); };
    host->start();
  });
  hostReady.get_future().wait();
  relay.waitForOpen(RelayServerDouble::Kind::data, room);
  phoneQueue->sync([&] {
    phone = WebSocketConnection::make(
        relay.phoneUrl(room), {{"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)}},
        phoneQueue, "relay", true);
    phone->onReady = [&] { phoneReady.set_value(); };
    phone->onFrame = [&](Bytes frame) { phone->send(std::move(frame)); };
    phone->start();
  });
  phoneReady.get_future().wait();
  const int phoneId = relay.waitForOpen(RelayServerDouble::Kind::phone, room);
  relay.waitFor(phoneId, [](const auto& record) { return record.partner.has_value(); });

  std::vector<double> millis;
  std::promise<void> finished;
  Clock::time_point sentAt;
  int count = 0;
  const Bytes message(64, 0x5A);
  hostQueue->sync([&] {
    host->onFrame = [&](Bytes) {
      if (count >= 0) {
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count());
      }
      if (++count == samples) return finished.set_value();
      sentAt = Clock::now();
      host->send(message);
    };
    count = -20;  // warm-up round trips, not counted
    sentAt = Clock::now();
    host->send(message);
  });
  finished.get_future().wait();

  hostQueue->sync([&] {
    host->close();
    host.reset();
  });
  phoneQueue->sync([&] {
    phone->close();
    phone.reset();
  });
  bench::printLatency("ws-rtt", std::move(millis));
}

}  // namespace
}  // namespace tessaranth

// An argument runs only the lines whose names contain it (for profiling one of them); options
// such as --benchmark_min_time are not names.
int main(int argc, char** argv) {
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--", 0) != 0) only = argv[i];
  }
  auto wanted = [&](const char* name) { return std::string(name).find(only) != std::string::npos; };
  try {
    if (wanted("ws-vs-tcp-1MiB")) tessaranth::compare("ws-vs-tcp-1MiB", 1 << 20, 256, 7);
    if (wanted("ws-vs-tcp-64B")) tessaranth::compare("ws-vs-tcp-64B", 64, 300'000, 7);
    if (wanted("wss-vs-tcp-1MiB")) tessaranth::compareSealed("wss-vs-tcp-1MiB", 1 << 20, 256, 5);
    if (wanted("wss-vs-tcp-64KiB")) {
      tessaranth::compareSealed("wss-vs-tcp-64KiB", 64 << 10, 4096, 5);
    }
    if (wanted("ws-rtt")) tessaranth::roundTrip(2000);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_websocket: %s\n", e.what());
    return 1;
  }
  return 0;
}
