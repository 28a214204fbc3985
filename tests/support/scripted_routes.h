#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "viewer/viewer_routes.h"
#include "wire/bytes.h"
#include "wire/session_keys.h"

namespace tessaranth::test {

// A transport a test drives by hand: it records what its owner sent and whether it started and
// closed; the test delivers frames and texts, or ends it from the far side. Callbacks run at once
// on the caller's thread (the test's queue). Closing follows the transport contract: the first
// close clears the callbacks and reports once.
class ScriptedTransport final : public FrameTransport {
 public:
  explicit ScriptedTransport(bool relayed) : relayed_(relayed) {}

  std::function<void(std::string)> onText;

  std::size_t pendingSendBytes() const override { return pending_; }
  std::uint64_t receivedBytes() const override { return received_; }
  std::uint64_t unreadBytes() const override { return unread_; }
  SendProgress sendProgress() const override { return progress_; }
  ReadHoldState readHoldState() const override { return hold_; }
  std::string remoteDescription() const override { return relayed_ ? "relay" : "scripted"; }
  bool isRelayed() const override { return relayed_; }
  void start() override { started = true; }
  void send(Bytes frame) override {
    if (closed) return;
    if (keepsSends_) pending_ += frame.size();
    sent.push_back(std::move(frame));
  }
  void close(std::optional<LinkError> error) override;
  using FrameTransport::close;
  void setMaxFrameLength(std::size_t) override {}
  void setUnsentLowWater(std::size_t bytes) override { lowWaters.push_back(bytes); }
  void setSendBuffer(std::size_t bytes) override { sendBuffers.push_back(bytes); }

  // From the far side.
  void deliver(Bytes frame);
  // Bytes of a frame that is still on its way (counted, nothing delivered).
  void arrive(std::size_t bytes) { received_ += bytes; }
  // Bytes that reached this end and wait unread (its reader is busy).
  void waiting(std::size_t bytes) { unread_ += bytes; }
  // What the network does with what the owner sends (it keeps every frame in `sent` regardless):
  // `bytes` wait in the transport's queue, and `bytes` more are acknowledged by the far side.
  void waitToSend(std::size_t bytes) { pending_ = bytes; }
  void acknowledge(std::uint64_t bytes) { progress_.acknowledged += bytes; }
  // From now on each frame sent waits in the queue too (on top of waitToSend's bytes).
  void keepSends(bool keeps) { keepsSends_ = keeps; }
  // Reading stands held (or not), as while more waits to be sent than the transport's bound.
  void holdReadingNow(bool held) {
    if (held && !hold_.held) ++hold_.stops;
    hold_.held = held;
  }
  void deliverText(std::string text);
  void endFromFarSide(std::optional<LinkError> error);

  bool started = false;
  bool closed = false;
  // Whether the owner closed it (rather than the far side).
  bool closedByOwner = false;
  std::vector<Bytes> sent;
  // Each unsent bound the owner set, in order.
  std::vector<std::size_t> lowWaters;
  std::vector<std::size_t> sendBuffers;

 private:
  bool relayed_;
  std::uint64_t received_ = 0;
  std::uint64_t unread_ = 0;
  std::size_t pending_ = 0;
  bool keepsSends_ = false;
  SendProgress progress_;
  ReadHoldState hold_;
};

// The answers of a host to one client hello: its hello and its proof, and the keys both sides
// derive. `psk` is the device's key (or the pairing code's); `status` non-zero makes a refusal.
struct HostAnswer {
  Bytes serverHello;
  Bytes serverFinished;
  std::optional<SessionKeys> keys;

  static HostAnswer to(const Bytes& clientHello, const Bytes& psk, const Bytes& hostId,
                       std::uint8_t status = 0);
};

// The viewer's routes in a test: every dial and relay opening is recorded with the virtual time
// it happened at, and the test decides how each one ends.
class ScriptedRoutes final : public ViewerRoutes {
 public:
  explicit ScriptedRoutes(Clock& clock) : clock_(clock) {}

  struct Dial {
    DirectEndpoint endpoint;
    MonoTime at;
    std::function<void(DialResult)> done;
    bool cancelled = false;
    std::shared_ptr<ScriptedTransport> transport;  // once connected

    // The connection is made: the peer's address as the socket tells it (nothing: it cannot).
    std::shared_ptr<ScriptedTransport> connect(
        std::optional<std::string> address = std::string("192.168.1.20"),
        std::optional<std::uint16_t> port = 52701);
    void fail(LinkError error);
  };
  struct RelayOpening {
    std::string url;
    MonoTime at;
    std::shared_ptr<ScriptedTransport> transport;
  };

  Cancel dial(const DirectEndpoint& endpoint, std::function<void(DialResult)> done) override;
  Relay relay(const std::string& url) override;

  // Stable addresses: dials and relays are kept in shared pointers.
  std::vector<std::shared_ptr<Dial>> dials;
  std::vector<std::shared_ptr<RelayOpening>> relays;

 private:
  Clock& clock_;
};

}  // namespace tessaranth::test
