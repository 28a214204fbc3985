#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_tcp.h"
#include "wire/bytes.h"

namespace tessaranth::test {

// A paired device that floods a host as hard as a peer on a loopback socket can: it links over
// its own blocking socket (resuming with the device's key), then several threads seal its records
// ahead, each a batch of them at a time (a batch takes the next range of the record counter, so
// the nonces follow the order they are sent in), while one thread writes the sealed batches in
// order as fast as the socket takes them, and another reads and drops whatever the host sends.
// Sealing is then off the writer's path: what limits the rate is the socket, that is, the host.
// Nothing waits on the host for long: the flood ends when the object goes, also while the host
// has stopped reading it.
class SealedFlood {
 public:
  // The n-th record of the flood (from 0), type byte first, unsealed. Called from the sealing
  // threads, several at once.
  using Records = std::function<Bytes(std::uint64_t n)>;

  // Links to 127.0.0.1:port; the handshake runs on the writer's thread.
  SealedFlood(std::uint16_t port, Bytes deviceId, Bytes key, Bytes hostId, Records records,
              int sealers = 3);
  ~SealedFlood();
  SealedFlood(const SealedFlood&) = delete;
  SealedFlood& operator=(const SealedFlood&) = delete;

  bool linked() const { return linked_; }
  // The host ended the link, or the handshake failed (failure() says how).
  bool ended() const { return ended_; }
  // Records the socket has taken so far.
  std::uint64_t sent() const { return sent_; }
  // Records given to a sealing thread so far: every record from this number on is made (by
  // `records`) after this call.
  std::uint64_t claimed() const;
  std::string failure() const;
  // Records a second, from the link to the last batch the socket took.
  double rate() const;
  // Sends nothing more after the batch being written, keeping the link (the host's answers are
  // still read) until the object goes: the flood is over, the peer still there.
  void finish();

 private:
  struct Batch {
    Bytes bytes;
    std::size_t count = 0;
  };
  void run(Bytes deviceId, Bytes key, Bytes hostId, int sealers);
  void seal(ByteView c2s);
  void drain();

  const Records records_;
  UniqueFd fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> linked_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::int64_t> linkedAt_{0};
  std::atomic<std::int64_t> lastSentAt_{0};
  std::string failure_;  // written before `ended_`

  // Sealed batches by number, waiting for the writer; the next batch number to claim and to
  // write.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Batch> ready_;
  std::uint64_t nextClaim_ = 0;
  std::uint64_t nextWrite_ = 0;

  std::thread writer_;
  std::vector<std::thread> sealers_;  // started by the writer once linked
  std::thread reader_;                // started by the writer once linked
};

}  // namespace tessaranth::test
