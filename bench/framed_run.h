#pragma once

// One throughput run of the TCP framing over loopback, shared by the benchmarks that measure it
// and those that compare against it, so both sides of every comparison use the same driver.
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "support/loopback_tcp.h"
#include "wire/framed_connection.h"
#include "wire/tcp_options.h"

namespace tessaranth::bench {

// The sender keeps at most this much in its backlog, as a session pacing bulk data does.
inline constexpr std::size_t kSendWindow = 8 << 20;

// Sends `bodies` through `transport` on `queue`, topping the backlog up to the window; each
// top-up is one hop onto the queue.
template <typename Transport>
std::thread drive(std::shared_ptr<SerialQueue> queue, std::shared_ptr<Transport> transport,
                  std::vector<Bytes>& bodies) {
  return std::thread([queue, transport, &bodies] {
    std::size_t sent = 0;
    while (sent < bodies.size()) {
      const std::size_t before = sent;
      queue->sync([&] {
        while (sent < bodies.size() && transport->pendingSendBytes() < kSendWindow) {
          transport->send(std::move(bodies[sent++]));
        }
      });
      // A full window: come back later instead of competing with the queue being measured.
      if (sent == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
}

// Bytes per second of one framed run of `frames` bodies of `length` bytes; with `countPrefix`
// the 4-byte length prefixes count too (as a plain socket writing whole frames would).
inline double framedRate(std::size_t length, std::size_t frames, bool countPrefix) {
  using Clock = std::chrono::steady_clock;
  auto pair = test::makeLoopbackPair();
  applyTcpOptions(pair.connected.get());
  applyTcpOptions(pair.accepted.get());
  auto sendQueue = SerialQueue::make("tessaranth.bench.send");
  auto receiveQueue = SerialQueue::make("tessaranth.bench.receive");
  auto sender = FramedConnection::make(pair.connected.release(), sendQueue);
  auto receiver = FramedConnection::make(pair.accepted.release(), receiveQueue);
  const std::size_t perFrame = length + (countPrefix ? 4 : 0);
  const std::size_t total = perFrame * frames;
  // The frames exist before the clock starts, as sealed records do before they are sent.
  std::vector<Bytes> bodies(frames, Bytes(length, 0xA5));

  std::promise<void> done;
  std::size_t received = 0;
  receiveQueue->sync([&] {
    receiver->onFrame = [&](Bytes frame) {
      received += frame.size() + (countPrefix ? 4 : 0);
      if (received == total) done.set_value();
    };
    receiver->start();
  });
  sendQueue->sync([&] { sender->start(); });

  const auto start = Clock::now();
  auto driver = drive(sendQueue, sender, bodies);
  done.get_future().wait();
  const auto elapsed = Clock::now() - start;
  driver.join();

  sendQueue->sync([&] {
    sender->close();
    sender.reset();
  });
  receiveQueue->sync([&] {
    receiver->close();
    receiver.reset();
  });
  return static_cast<double>(total) / std::chrono::duration<double>(elapsed).count();
}

}  // namespace tessaranth::bench
