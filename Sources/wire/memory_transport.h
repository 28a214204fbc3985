#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/executor.h"
#include "wire/frame_transport.h"
#include "wire/read_hold.h"

namespace tessaranth {

// One end of an in-memory link: two transports joined back to back, each on its own queue (the
// same queue for both ends is fine). It keeps the FrameTransport contract as a TCP link does:
// frames arrive whole and in order on the receiving end's queue, once that end has started;
// frames of length 0 or above the receiver's maximum close the receiver with "frame size N";
// closing either end ends the other in order, after the frames sent before the close. A frame
// counts in the sender's pendingSendBytes until the receiving end has taken it off its queue
// (and then in the sender's sentBytes), and in the receiver's unreadBytes from the send until it
// is handed to onFrame, as bytes waiting in a socket would. It takes turns and holds back as
// FrameTransport says: a peer's frames waiting on this end stay there while this end's own
// backlog is over the bound.
// Tests and the self-test use it where no socket is wanted.
class MemoryTransport final : public FrameTransport,
                              public std::enable_shared_from_this<MemoryTransport> {
 public:
  using Pair = std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>>;
  static Pair makePair(std::shared_ptr<Executor> queueA, std::shared_ptr<Executor> queueB);

  // Use makePair; public only for std::make_shared.
  explicit MemoryTransport(std::shared_ptr<Executor> queue);
  ~MemoryTransport() override;
  MemoryTransport(const MemoryTransport&) = delete;
  MemoryTransport& operator=(const MemoryTransport&) = delete;

  std::size_t pendingSendBytes() const override { return pendingSendBytes_; }
  std::uint64_t receivedBytes() const override { return receivedBytes_; }
  std::uint64_t unreadBytes() const override { return unreadBytes_.load(); }
  // A frame leaves whole, when the peer's queue takes it; that is its acknowledgement too (the
  // default sendProgress), as a TCP peer's kernel acknowledges what its socket took, read or not.
  std::uint64_t sentBytes() const override { return sentBytes_; }
  ReadHoldState readHoldState() const override { return hold_.state(); }
  std::string remoteDescription() const override { return "memory"; }
  bool isRelayed() const override { return false; }

  void start() override;
  void send(Bytes frame) override;
  void close(std::optional<LinkError> error) override;
  using FrameTransport::close;
  void holdReading(bool hold) override;
  void setMaxFrameLength(std::size_t length) override { maxFrameLength_ = length; }

 private:
  // Both run on this end's queue; an empty entry in the inbox is the peer's end of the link.
  void receive(std::optional<Bytes> frame);
  void deliver();
  // The same from a task of its own, behind what the queue was given meanwhile.
  void deliverLater();
  // The peer's queue has taken a frame of `size` bytes off this end's backlog.
  void taken(std::size_t size);
  void resumeIfHeld();
  void notifyPeerOfEnd();

  std::shared_ptr<Executor> queue_;
  std::weak_ptr<MemoryTransport> peer_;
  std::deque<std::optional<Bytes>> inbox_;
  std::size_t pendingSendBytes_ = 0;
  std::size_t pendingSendFrames_ = 0;
  std::uint64_t receivedBytes_ = 0;
  std::uint64_t sentBytes_ = 0;
  // Added by the peer's send on its queue.
  std::atomic<std::uint64_t> unreadBytes_{0};
  std::size_t maxFrameLength_ = kMaxFrameLength;
  bool started_ = false;
  bool closed_ = false;
  bool delivering_ = false;
  bool deliveryPosted_ = false;
  // The backlog passed its bound, or the owner holds reading: the inbox waits until the backlog
  // has come down to half and the owner has let go.
  ReadHold hold_;
};

}  // namespace tessaranth
