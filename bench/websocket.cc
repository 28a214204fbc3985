// Relay WebSocket throughput against TCP framing over loopback, in the same run, and the round
// trip of a small message through the relay.
//
// Throughput: N messages of L bytes from one WebSocketConnection to the relay double, which reads
// them as a relay does (whole messages, counted); the reference is one FramedConnection sending
// the same frames to another over one loopback TCP connection. Both senders keep their backlog
// under the same bound, as a session pacing bulk data does. Payload bytes are counted on both
// sides. Rounds alternate; the medians give `ratio ws-vs-tcp-<size> <ws ÷ tcp>`.
//
// Round trip: a host data channel and a phone joined through the relay double (two WebSocket
// hops each way, as a relayed link has); the phone echoes, the host times each 64-byte message.
// Prints `latency ws-rtt <median ms> <p95 ms>`.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "framed_run.h"
#include "report.h"
#include "support/loopback_tcp.h"
#include "support/relay_server_double.h"
#include "wire/framed_connection.h"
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

// Payload bytes per second of one WebSocket run into the relay double.
double runWebSocket(std::size_t length, std::size_t frames) {
  RelayServerDouble relay(RelayServerDouble::Options{.keepMessages = false});
  const std::string room = RelayServerDouble::roomFor(kSecret);
  auto queue = SerialQueue::make("tessaranth.bench.send");
  std::promise<void> ready;
  std::shared_ptr<WebSocketConnection> sender;
  queue->sync([&] {
    sender = WebSocketConnection::make(relay.dataUrl(room, std::string(32, 'a')), hostHeaders(),
                                       queue, "relay", true);
    sender->onReady = [&] { ready.set_value(); };
    sender->start();
  });
  ready.get_future().wait();
  const int id = relay.waitForOpen(RelayServerDouble::Kind::data, room);
  const std::size_t total = length * frames;
  std::vector<Bytes> bodies(frames, Bytes(length, 0xA5));

  const auto start = Clock::now();
  auto driver = bench::drive(queue, sender, bodies);
  // Polled rather than waited for: a wake-up of this thread per received message would cost
  // the relay double more than the transport under measurement.
  while (relay.connection(id).bytesReceived < total) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto elapsed = Clock::now() - start;
  driver.join();

  queue->sync([&] {
    sender->close();
    sender.reset();
  });
  return static_cast<double>(total) / std::chrono::duration<double>(elapsed).count();
}

void compare(const char* name, std::size_t length, std::size_t frames, int rounds) {
  bench::compareRates(
      name, "websocket", "tcp framing",
      [&](bool warmUp) { return runWebSocket(length, warmUp ? frames / 4 : frames); },
      [&](bool warmUp) { return bench::framedRate(length, warmUp ? frames / 4 : frames, false); }, rounds);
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

int main() {
  tessaranth::compare("ws-vs-tcp-1MiB", 1 << 20, 256, 7);
  tessaranth::compare("ws-vs-tcp-64B", 64, 300'000, 7);
  tessaranth::roundTrip(2000);
  return 0;
}
