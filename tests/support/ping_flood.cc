#include "support/ping_flood.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "viewer/client_handshake.h"
#include "wire/byte_writer.h"
#include "wire/msg_type.h"
#include "wire/record_cipher.h"

namespace tessaranth::test {
namespace {

constexpr std::size_t kBatch = 256;
// A batch of large records ends at this size.
constexpr std::size_t kBatchBytes = 1 << 20;
// Each wait for the socket is this short, so that the flood notices its end.
constexpr int kPollMillis = 20;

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
  writer_.join();
  if (reader_.joinable()) reader_.join();
}

std::string PingFlood::failure() const { return ended_ ? failure_ : ""; }

Bytes PingFlood::readFrame() {
  const Bytes header = readExactly(fd_.get(), 4);
  const std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                             (std::size_t{header[2]} << 8) | header[3];
  return readExactly(fd_.get(), length);
}

void PingFlood::flood(Bytes deviceId, Bytes key, Bytes hostId, bool reads, const Records& records) {
  const ClientHandshake handshake =
      ClientHandshake::resume(deviceId, std::move(key), std::move(hostId), std::nullopt);
  writeAll(fd_.get(), framed(handshake.hello()));
  const auto result = handshake.keys(readFrame());
  handshake.verifyServerFinished(result.keys, readFrame());
  writeAll(fd_.get(), framed(result.keys.clientFinished));
  RecordCipher sealer(result.keys.c2s);
  linked_ = true;
  if (reads) reader_ = std::thread([this] { drain(); });
  Bytes batch;
  for (std::uint64_t value = 0; !stop_ && !ended_;) {
    batch.clear();
    std::size_t count = 0;
    for (; count < kBatch && batch.size() < kBatchBytes; ++count) {
      const Bytes record = sealer.seal(records(value++));
      const Bytes frame = framed(record);
      batch.insert(batch.end(), frame.begin(), frame.end());
    }
    if (!sendAll(batch)) break;
    pings_ += count;
  }
}

bool PingFlood::sendAll(ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (stop_) return false;
    pollfd writable{fd_.get(), POLLOUT, 0};
    if (::poll(&writable, 1, kPollMillis) <= 0) continue;
    const ssize_t n =
        ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void PingFlood::drain() {
  std::vector<std::uint8_t> buffer(1 << 16);
  while (!stop_) {
    pollfd readable{fd_.get(), POLLIN, 0};
    if (::poll(&readable, 1, kPollMillis) <= 0) continue;
    const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
  }
  ended_ = true;
}

}  // namespace tessaranth::test
