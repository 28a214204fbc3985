/*
 * Joins two transports in memory by posting tasks to each other's queues. A sent frame is counted
 * in the sender's backlog, posted to the peer's queue, put in its inbox and handed to onFrame by
 * deliver; a task posted back then lowers the backlog, which may let held reading resume. The end
 * of the link travels the same way as an empty entry, so it stays behind the frames sent before
 * it. The ends refer to each other weakly, so neither keeps the other alive.
 */
#include "wire/memory_transport.h"

namespace tessaranth {

MemoryTransport::Pair MemoryTransport::makePair(std::shared_ptr<Executor> queueA,
                                                std::shared_ptr<Executor> queueB) {
  auto a = std::make_shared<MemoryTransport>(std::move(queueA));
  auto b = std::make_shared<MemoryTransport>(std::move(queueB));
  a->peer_ = b;
  b->peer_ = a;
  return {a, b};
}

MemoryTransport::MemoryTransport(std::shared_ptr<Executor> queue) : queue_(std::move(queue)) {}

MemoryTransport::~MemoryTransport() {
  // An end dropped without closing ends the link for the peer, as a dropped socket would.
  if (!closed_) notifyPeerOfEnd();
}

void MemoryTransport::start() {
  if (started_ || closed_) return;
  started_ = true;
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->deliver();
  });
}

void MemoryTransport::send(Bytes frame) {
  if (closed_) return;
  // Taken before the frame is moved away, so that exactly this amount comes off the backlog again.
  const std::size_t size = frame.size();
  pendingSendBytes_ += size;
  ++pendingSendFrames_;
  auto taken = [weak = weak_from_this(), size] {
    if (auto self = weak.lock()) self->taken(size);
  };
  auto peer = peer_.lock();
  if (!peer) {
    // With the peer gone the backlog still has to fall; posting it keeps onWritten from being
    // called directly by send.
    queue_->async(std::move(taken));
    return;
  }
  // Raised before the task is posted, so deliver never subtracts bytes that were not yet added.
  peer->unreadBytes_ += size;
  peer->queue_->async([weakPeer = peer_, frame = std::move(frame), queue = queue_,
                       taken = std::move(taken)]() mutable {
    if (auto peer = weakPeer.lock()) peer->receive(std::move(frame));
    queue->async(std::move(taken));
  });
}

void MemoryTransport::close(std::optional<LinkError> error) {
  if (closed_) return;
  // Set before anything is called, so a close from within the handler returns at once.
  closed_ = true;
  inbox_.clear();
  notifyPeerOfEnd();
  auto handler = std::move(onClose);
  onClose = nullptr;
  onFrame = nullptr;
  onWritten = nullptr;
  if (handler) handler(std::move(error));
}

void MemoryTransport::notifyPeerOfEnd() {
  auto peer = peer_.lock();
  if (!peer) return;
  peer->queue_->async([weakPeer = peer_] {
    if (auto peer = weakPeer.lock()) peer->receive(std::nullopt);
  });
}

void MemoryTransport::receive(std::optional<Bytes> frame) {
  if (closed_) return;
  inbox_.push_back(std::move(frame));
  if (started_) deliver();
}

void MemoryTransport::taken(std::size_t size) {
  pendingSendBytes_ -= size;
  --pendingSendFrames_;
  sentBytes_ += size;
  // Comes after the counts are lowered, since the hold is judged by them.
  resumeIfHeld();
  if (onWritten && !closed_) onWritten();
}

void MemoryTransport::holdReading(bool hold) {
  hold_.setOwnerHold(hold);
  resumeIfHeld();
}

void MemoryTransport::resumeIfHeld() {
  if (hold_.resumes(pendingSendBytes_, pendingSendFrames_)) deliverLater();
}

void MemoryTransport::deliverLater() {
  if (deliveryPosted_ || closed_) return;
  deliveryPosted_ = true;
  queue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared first, so that deliver can post the next turn.
    self->deliveryPosted_ = false;
    self->deliver();
  });
}

// A nested call returns at once and leaves the inbox to the loop already running, which keeps
// frames in order. The loop tests closed_ each round because onFrame may close this end.
void MemoryTransport::deliver() {
  if (delivering_) return;
  delivering_ = true;
  std::size_t handed = 0;
  while (started_ && !closed_ && !inbox_.empty()) {
    // A close from the peer is no frame: it passes whatever the backlog.
    if (inbox_.front()) {
      // Breaks before the frame is popped, so it stays first in the inbox until resumeIfHeld posts
      // a new delivery.
      if (hold_.stops(pendingSendBytes_, pendingSendFrames_)) break;
      if (handed == kFramesPerTurn) {
        deliverLater();
        break;
      }
      ++handed;
    }
    auto frame = std::move(inbox_.front());
    inbox_.pop_front();
    if (!frame) {
      close();
      break;
    }
    unreadBytes_ -= frame->size();
    receivedBytes_ += frame->size();
    if (frame->empty() || frame->size() > maxFrameLength_) {
      close(WireError::badMessage("frame size " + std::to_string(frame->size())));
      break;
    }
    if (onFrame) onFrame(std::move(*frame));
  }
  delivering_ = false;
}

}  // namespace tessaranth
