#pragma once

// One throughput run of the TCP framing over loopback, shared by the benchmarks that measure it
// and those that compare against it, so both sides of every comparison use the same driver.
//
// Each end's queue is a link queue, as a host's session and a viewer's link are (see
// SerialQueue::Threading::linkThread). Both ends run as a bulk sender and receiver do in steady
// state: the sender builds each frame in a buffer the transport has finished with
// (FrameTransport::spareBuffer, a fresh one only while the pool fills), the receiver gives each
// frame back once done with it (recycle). Frames thus move through a few buffers whose pages are
// already mapped, as the plain reference's one buffer.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "link_options.h"
#include "support/loopback_tcp.h"
#include "wire/framed_connection.h"

namespace tessaranth::bench {

// The sender keeps at most this much in its backlog, as a session pacing bulk data does.
inline constexpr std::size_t kSendWindow = 8 << 20;

// Writes frame number `index` (`length` bytes) into `frame`, which is already that long.
using Produce = std::function<void(std::size_t index, Bytes& frame)>;

// Sends `frames` frames of `length` bytes through `transport` on `queue`, topping the backlog up
// to the window; each top-up is one hop onto the queue. Without `produce` the frames are sent as
// the buffer holds them (the transport's framing alone is measured). With `fresh`, counts there
// the frames built in new storage (no spare buffer long enough: allocated and zero-filled).
template <typename Transport>
std::thread drive(std::shared_ptr<SerialQueue> queue, std::shared_ptr<Transport> transport,
                  std::size_t frames, std::size_t length, Produce produce = {},
                  std::size_t* fresh = nullptr) {
  return std::thread([queue, transport, frames, length, produce = std::move(produce), fresh] {
    std::size_t sent = 0;
    while (sent < frames) {
      const std::size_t before = sent;
      queue->sync([&] {
        while (sent < frames && transport->pendingSendBytes() < kSendWindow) {
          Bytes frame = transport->spareBuffer();
          if (fresh && frame.size() < length) ++*fresh;
          frame.resize(length);
          if (produce) produce(sent, frame);
          transport->send(std::move(frame));
          ++sent;
        }
      });
      // A full window: come back later instead of competing with the queue being measured.
      if (sent == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
}

// The process's resident memory, in bytes.
inline std::size_t residentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct FramedResult {
  double bytesPerSecond = 0;
  // Resident memory when the receiver had taken `sampleAt` frames, and at the end.
  std::size_t residentAtSample = 0;
  std::size_t residentAtEnd = 0;
  // Frames the sender built in new storage rather than in a written frame's (see drive).
  std::size_t freshFrames = 0;
};

// The frames of a run that go through before the clock starts, so that a run measures the steady
// state (pools filled, socket buffers grown) rather than a link's first moments. Both sides of a
// comparison leave out the same share.
inline std::size_t warmUpFrames(std::size_t length, std::size_t frames) {
  return std::min(frames / 4, 2 * kSendWindow / std::max<std::size_t>(length, 1) + 16);
}

// One framed run of `frames` bodies of `length` bytes, timed from the receipt of the first
// warmUpFrames() to the last; with `countPrefix` the 4-byte length prefixes count too (as a plain
// socket writing whole frames would).
inline FramedResult framedRun(std::size_t length, std::size_t frames, bool countPrefix,
                              Produce produce = {}, std::size_t sampleAt = 0) {
  using Clock = std::chrono::steady_clock;
  auto pair = test::makeLoopbackPair();
  applyLinkOptions(pair.connected.get());
  applyLinkOptions(pair.accepted.get());
  auto sendQueue = SerialQueue::make("tessaranth.bench.send", tessaranth::Clock::system(),
                                     SerialQueue::Threading::linkThread);
  auto receiveQueue = SerialQueue::make("tessaranth.bench.receive", tessaranth::Clock::system(),
                                        SerialQueue::Threading::linkThread);
  auto sender = FramedConnection::make(pair.connected.release(), sendQueue);
  auto receiver = FramedConnection::make(pair.accepted.release(), receiveQueue);
  const std::size_t perFrame = length + (countPrefix ? 4 : 0);
  const std::size_t warm = warmUpFrames(length, frames);

  FramedResult result;
  std::promise<void> done;
  std::size_t count = 0;
  Clock::time_point start;
  Clock::time_point end;
  receiveQueue->sync([&] {
    receiver->onFrame = [&](Bytes frame) {
      ++count;
      if (count == warm) start = Clock::now();
      if (count == sampleAt) result.residentAtSample = residentBytes();
      receiver->recycle(std::move(frame));
      if (count == frames) {
        end = Clock::now();
        result.residentAtEnd = residentBytes();
        done.set_value();
      }
    };
    receiver->start();
  });
  sendQueue->sync([&] { sender->start(); });

  auto driver = drive(sendQueue, sender, frames, length, std::move(produce), &result.freshFrames);
  done.get_future().wait();
  driver.join();

  sendQueue->sync([&] {
    sender->close();
    sender.reset();
  });
  receiveQueue->sync([&] {
    receiver->close();
    receiver.reset();
  });
  result.bytesPerSecond = static_cast<double>(perFrame * (frames - warm)) /
                          std::chrono::duration<double>(end - start).count();
  return result;
}

inline double framedRate(std::size_t length, std::size_t frames, bool countPrefix,
                         Produce produce = {}) {
  return framedRun(length, frames, countPrefix, std::move(produce)).bytesPerSecond;
}

}  // namespace tessaranth::bench
