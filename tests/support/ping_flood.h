#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "support/loopback_tcp.h"
#include "wire/bytes.h"

namespace tessaranth::test {

// A paired device that floods a host with valid sealed pings (or other records): it links over its
// own blocking socket (resuming with the device's key), then one thread writes records in batches
// for as long as the socket takes them, and, for a device that reads, another reads and drops
// whatever the host sends. Nothing waits on the host for long: the flood ends when the object goes,
// also while the host has stopped reading it.
class PingFlood {
 public:
  // The n-th record of the flood (from 0), type byte first, unsealed.
  using Records = std::function<Bytes(std::uint64_t n)>;
  // A ping carrying n.
  static Bytes ping(std::uint64_t n);

  // Links to 127.0.0.1:port; the handshake runs on the flood's own thread.
  PingFlood(std::uint16_t port, Bytes deviceId, Bytes key, Bytes hostId, bool reads,
            Records records = ping);
  ~PingFlood();
  PingFlood(const PingFlood&) = delete;
  PingFlood& operator=(const PingFlood&) = delete;

  bool linked() const { return linked_; }
  // The host ended the link, or the handshake failed (failure() says how).
  bool ended() const { return ended_; }
  // Records sent so far.
  std::uint64_t pings() const { return pings_; }
  std::string failure() const;

 private:
  void flood(Bytes deviceId, Bytes key, Bytes hostId, bool reads, const Records& records);
  void drain();

  UniqueFd fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> linked_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::uint64_t> pings_{0};
  std::string failure_;  // written before `ended_`
  std::thread writer_;
  std::thread reader_;  // started by the writer once linked
};

}  // namespace tessaranth::test
