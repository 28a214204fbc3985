#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/executor.h"
#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth::test {

// A network link in virtual time between a host's send closure and a peer that acknowledges
// every video frame: the link carries `bitsPerSecond` in order (TCP: nothing is lost), each
// record arrives `delay` seconds after its last bit left, and each acknowledgement takes `delay`
// seconds back. The network holds at most `queueBytes` not yet on the wire; anything beyond waits
// in the sender's transport and is what pendingBytes() reports, as a real transport's backlog.
// Runs on one executor (a ManualQueue), whose clock times it.
class LinkEmulator : public std::enable_shared_from_this<LinkEmulator> {
 public:
  struct Config {
    double bitsPerSecond = 10'000'000;
    double delay = 0.02;  // one way, seconds
    std::size_t queueBytes = 64 * 1024;
  };
  struct Arrival {
    MsgType type;
    Bytes payload;
    double at = 0;
  };

  static std::shared_ptr<LinkEmulator> make(std::shared_ptr<Executor> queue, Config config);

  // The host's send closure.
  void send(MsgType type, Bytes payload);
  // The transport's backlog beyond what the network holds.
  std::size_t pendingBytes() const;

  // The peer's acknowledgement of a VIDEO_FRAME, back at the host.
  std::function<void(std::uint32_t frameId)> onAck;

  const std::vector<Arrival>& arrivals() const { return arrivals_; }
  std::size_t bytesDelivered() const { return bytesDelivered_; }

 private:
  LinkEmulator(std::shared_ptr<Executor> queue, Config config)
      : queue_(std::move(queue)), config_(config) {}
  double now() const;

  std::shared_ptr<Executor> queue_;
  Config config_;
  double busyUntil_ = 0;  // when the last byte handed over leaves the sender
  std::vector<Arrival> arrivals_;
  std::size_t bytesDelivered_ = 0;
};

}  // namespace tessaranth::test
