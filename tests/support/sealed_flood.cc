/*
 * Floods a host over a socket with records encrypted ahead of time. The writer thread does the
 * handshake, starts the reader and the sealers, and then sends batches strictly by number. Sealers
 * claim numbers under the mutex, seal without it and leave the result in ready_, where batches may
 * arrive out of order; changed_ is how the two sides tell each other of progress.
 */
#include "support/sealed_flood.h"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "support/flood_socket.h"
#include "wire/crypto.h"

namespace tessaranth::test {
namespace {

// Records per batch (small records: input, pings), and the room a batch is given at first.
constexpr std::size_t kBatch = 2048;
constexpr std::size_t kBatchBytes = 128 << 10;
// Batches sealed ahead of the writer at most: enough that the writer never waits for a sealer,
// few enough that a change of what the records say reaches the host soon.
constexpr std::uint64_t kAhead = 8;

std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The nonce of record `n` of a direction (4 zero bytes, then the counter, big-endian).
crypto::Nonce nonceOf(std::uint64_t n) {
  // Record 258 (0x0102) gets 1 in byte 10 and 2 in byte 11; bytes 0 to 3 stay zero.
  crypto::Nonce nonce{};
  for (int i = 0; i < 8; ++i) {
    nonce[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
  }
  return nonce;
}

}  // namespace

SealedFlood::SealedFlood(std::uint16_t port, Bytes deviceId, Bytes key, Bytes hostId,
                         Records records, int sealers)
    : records_(std::move(records)), fd_(connectLoopback(port)) {
  writer_ = std::thread([this, deviceId = std::move(deviceId), key = std::move(key),
                         hostId = std::move(hostId), sealers]() mutable {
    try {
      run(std::move(deviceId), std::move(key), std::move(hostId), sealers);
    } catch (const std::exception& error) {
      failure_ = error.what();
    }
    ended_ = true;
    changed_.notify_all();
  });
}

SealedFlood::~SealedFlood() {
  stop_ = true;
  changed_.notify_all();
  // The writer is joined first because it fills sealers_ and sets reader_; both stand still only
  // after that. A failed handshake leaves no sealers and no reader to join.
  writer_.join();
  for (auto& sealer : sealers_) sealer.join();
  if (reader_.joinable()) reader_.join();
}

std::string SealedFlood::failure() const { return ended_ ? failure_ : ""; }

std::uint64_t SealedFlood::claimed() const {
  std::lock_guard lock(mutex_);
  return nextClaim_ * kBatch;
}

void SealedFlood::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

double SealedFlood::rate() const {
  // Before the first batch lastSentAt_ is still 0, so the span isn't positive and the rate is 0.
  // 4096 records in 500,000 microseconds give 8192 a second.
  const std::int64_t span = lastSentAt_ - linkedAt_;
  return span > 0 ? static_cast<double>(sent_) * 1e6 / static_cast<double>(span) : 0;
}

void SealedFlood::run(Bytes deviceId, Bytes key, Bytes hostId, int sealers) {
  const SessionKeys keys =
      resumeAsDevice(fd_.get(), std::move(deviceId), std::move(key), std::move(hostId));
  linked_ = true;
  linkedAt_ = nowMicros();
  reader_ = std::thread([this] { drain(); });
  for (int i = 0; i < sealers; ++i) {
    // Each sealer keeps its own c2s, since seal takes only a view and the local keys may go before
    // the sealers end.
    sealers_.emplace_back([this, c2s = keys.c2s] { seal(c2s); });
  }
  while (!stop_ && !ended_) {
    Batch batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(
          lock, [&] { return stop_ || ended_ || (!finished_ && ready_.count(nextWrite_) > 0); });
      if (stop_ || ended_) break;
      auto found = ready_.find(nextWrite_);
      batch = std::move(found->second);
      ready_.erase(found);
      ++nextWrite_;
    }
    changed_.notify_all();
    // Written without the lock, so that sealers carry on while the socket blocks. Only a batch
    // sent whole counts in sent_.
    if (!sendAllUnlessStopped(fd_.get(), batch.bytes, stop_)) break;
    sent_ += batch.count;
    lastSentAt_ = nowMicros();
  }
  stop_ = true;
  changed_.notify_all();
}

void SealedFlood::seal(ByteView c2s) {
  crypto::AesGcm gcm(c2s);
  while (true) {
    std::uint64_t number = 0;
    {
      std::unique_lock lock(mutex_);
      // With nextWrite_ at 10, batches up to number 17 may be claimed.
      changed_.wait(lock, [&] { return stop_ || nextClaim_ < nextWrite_ + kAhead; });
      if (stop_) return;
      // Taken under the lock, so no two sealers get the same range; a nonce used twice under one
      // key would break AES-GCM.
      number = nextClaim_++;
    }
    // Every batch holds kBatch records, so that batch `number` starts at a counter known ahead.
    Batch batch;
    batch.bytes.reserve(kBatchBytes);
    const std::uint64_t first = number * kBatch;
    for (std::uint64_t n = first; n < first + kBatch; ++n) {
      const Bytes plain = records_(n);
      // The prefix counts the ciphertext and tag, not its own four bytes: 20 plain bytes with a
      // 16-byte tag give 36, and the batch grows by 40.
      const std::size_t length = plain.size() + crypto::kAesGcmTagLength;
      const std::size_t at = batch.bytes.size();
      batch.bytes.resize(at + 4 + length);
      batch.bytes[at] = static_cast<std::uint8_t>(length >> 24);
      batch.bytes[at + 1] = static_cast<std::uint8_t>(length >> 16);
      batch.bytes[at + 2] = static_cast<std::uint8_t>(length >> 8);
      batch.bytes[at + 3] = static_cast<std::uint8_t>(length);
      // The resize above may move the buffer, so the pointer is taken only now.
      gcm.seal(nonceOf(n), plain, batch.bytes.data() + at + 4);
    }
    batch.count = kBatch;
    {
      std::lock_guard lock(mutex_);
      ready_.emplace(number, std::move(batch));
    }
    changed_.notify_all();
  }
}

void SealedFlood::drain() {
  drainUntilStopped(fd_.get(), stop_);
  ended_ = true;
  changed_.notify_all();
}

}  // namespace tessaranth::test
