/*
 * Each send becomes a delivery scheduled on the queue's clock: busyUntil_ lines the records up one
 * behind another, and a video frame's leading id goes back through onAck one delay after arrival.
 * pendingBytes() works the backlog out from the same busyUntil_, so no count of queued bytes is
 * kept. The scheduled closures hold weak pointers, so a destroyed emulator drops whatever is still
 * in flight.
 */
#include "support/link_emulator.h"

#include <algorithm>

#include "wire/byte_reader.h"

namespace tessaranth::test {

std::shared_ptr<LinkEmulator> LinkEmulator::make(std::shared_ptr<Executor> queue, Config config) {
  return std::shared_ptr<LinkEmulator>(new LinkEmulator(std::move(queue), config));
}

double LinkEmulator::now() const { return toSeconds(queue_->clock().now().time_since_epoch()); }

void LinkEmulator::send(MsgType type, Bytes payload) {
  const double t = now();
  // One type byte and a small record header travel with every payload.
  const double bits = double(payload.size() + 1 + 20) * 8;
  // An idle link starts at t, a busy one when the previous record has left. At the default rate
  // 1229 payload bytes make 10,000 bits and take 1 ms, so they arrive after 21 ms.
  busyUntil_ = std::max(busyUntil_, t) + bits / config_.bitsPerSecond;
  const double arrival = busyUntil_ + config_.delay;
  std::weak_ptr<LinkEmulator> weak = weak_from_this();
  queue_->after(seconds(arrival - t), [weak, type, payload = std::move(payload), arrival] {
    auto self = weak.lock();
    if (!self) return;
    self->bytesDelivered_ += payload.size();
    std::optional<std::uint32_t> frameId;
    if (type == MsgType::videoFrame && payload.size() >= 4) {
      frameId = ByteReader(payload).u32();
    }
    self->arrivals_.push_back({type, payload, arrival});
    if (!frameId) return;
    self->queue_->after(seconds(self->config_.delay), [weak, id = *frameId] {
      auto back = weak.lock();
      if (back && back->onAck) back->onAck(id);
    });
  });
}

std::size_t LinkEmulator::pendingBytes() const {
  const double backlog = std::max(0.0, busyUntil_ - now()) * config_.bitsPerSecond / 8;
  return static_cast<std::size_t>(std::max(0.0, backlog - double(config_.queueBytes)));
}

}  // namespace tessaranth::test
