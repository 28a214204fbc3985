/*
 * Keeps one link to a host busy with sealed records. The writer thread does the handshake, starts
 * the optional reader, and then seals and sends batches until it is stopped or a send fails. The
 * threads meet in two flags: stop_ is raised by the destructor, while ended_ is set when either
 * thread finishes and also ends the writer's loop.
 */
#include "support/ping_flood.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "support/flood_socket.h"
#include "wire/byte_writer.h"
#include "wire/msg_type.h"
#include "wire/record_cipher.h"

namespace tessaranth::test {
namespace {

constexpr std::size_t kBatch = 256;
// A batch of large records ends at this size.
constexpr std::size_t kBatchBytes = 1 << 20;

}  // namespace

Bytes PingFlood::ping(std::uint64_t n) {
  return ByteWriter().u8(byteOf(MsgType::ping)).u64(n).data();
}

PingFlood::PingFlood(std::uint16_t port, Bytes deviceId, Bytes key, Bytes hostId, bool reads,
                     Records records)
    : fd_(connectLoopback(port)) {
  writer_ =
      std::thread([this, deviceId = std::move(deviceId), key = std::move(key),
                   hostId = std::move(hostId), reads, records = std::move(records)]() mutable {
        // An exception that left the thread's function would terminate the whole test program, so
        // it is kept as text.
        try {
          flood(std::move(deviceId), std::move(key), std::move(hostId), reads, records);
        } catch (const std::exception& error) {
          failure_ = error.what();
        }
        ended_ = true;
      });
}

PingFlood::~PingFlood() {
  stop_ = true;
  // The writer is what starts the reader, so reader_ may be looked at only after the writer has
  // been joined.
  writer_.join();
  if (reader_.joinable()) reader_.join();
}

std::string PingFlood::failure() const { return ended_ ? failure_ : ""; }

void PingFlood::flood(Bytes deviceId, Bytes key, Bytes hostId, bool reads, const Records& records) {
  const SessionKeys keys =
      resumeAsDevice(fd_.get(), std::move(deviceId), std::move(key), std::move(hostId));
  RecordCipher sealer(keys.c2s);
  linked_ = true;
  if (reads) reader_ = std::thread([this] { drain(); });
  Bytes batch;
  for (std::uint64_t value = 0; !stop_ && !ended_;) {
    batch.clear();
    std::size_t count = 0;
    // The size is checked before a record is added, so the last one may pass the limit: records of
    // 700,000 bytes go out two to a batch.
    for (; count < kBatch && batch.size() < kBatchBytes; ++count) {
      const Bytes record = sealer.seal(records(value++));
      const Bytes frame = framed(record);
      batch.insert(batch.end(), frame.begin(), frame.end());
    }
    if (!sendAllUnlessStopped(fd_.get(), batch, stop_)) break;
    // Counted only once the whole batch is sent; one that was cut short adds nothing.
    pings_ += count;
  }
}

void PingFlood::drain() {
  drainUntilStopped(fd_.get(), stop_);
  ended_ = true;
}

}  // namespace tessaranth::test
