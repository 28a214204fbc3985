#include "stream/cursor_stream.h"

#include <cmath>

#include "wire/byte_writer.h"

namespace tessaranth {

std::shared_ptr<CursorStream> CursorStream::make(std::shared_ptr<Executor> queue, Source source,
                                                 Send send) {
  return std::make_shared<CursorStream>(std::move(queue), std::move(source), std::move(send));
}

CursorStream::Source CursorStream::fromCapture(std::shared_ptr<CursorCapture> capture) {
  Source source;
  source.location = [capture] { return capture->location(); };
  source.shape = [capture] { return capture->shape(); };
  return source;
}

CursorStream::CursorStream(std::shared_ptr<Executor> queue, Source source, Send send)
    : queue_(std::move(queue)), source_(std::move(source)), send_(std::move(send)) {}

CursorStream::~CursorStream() = default;

void CursorStream::start() {
  stopped_ = false;
  schedule(kFirstCheck);
}

void CursorStream::stop() {
  stopped_ = true;
  timer_.cancel();
}

void CursorStream::schedule(Duration delay) {
  // One check at a time on the session's queue: a repeating timer would queue one every 1/30 s
  // whether or not the last has run, and on a queue that the machine keeps waiting (every core
  // busy) the checks would pile up in front of the session's own work, its close among it.
  std::weak_ptr<CursorStream> weak = weak_from_this();
  timer_ = queue_->after(delay, [weak] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    self->schedule(kInterval);
    self->trackCursor();
  });
}

Bytes CursorStream::cursorPayload(float x, float y, bool visible) {
  ByteWriter writer(9);
  writer.f32(x).f32(y).u8(visible ? 1 : 0);
  return std::move(writer).take();
}

Bytes CursorStream::shapePayload(double width, double height, double hotX, double hotY,
                                 ByteView png) {
  ByteWriter writer(16 + png.size());
  writer.f32(static_cast<float>(width))
      .f32(static_cast<float>(height))
      .f32(static_cast<float>(hotX))
      .f32(static_cast<float>(hotY))
      .bytes(png);
  return std::move(writer).take();
}

void CursorStream::trackCursor() {
  if (!video_ || !target_ || !source_.location) return;
  const auto location = source_.location();
  if (!location) return;
  const Rect bounds = target_->standardized();
  // A display without height would give no usable y either.
  if (bounds.width <= 0 || bounds.height <= 0) return;
  const auto [px, py] = *location;
  const bool visible =
      px >= bounds.minX() && px < bounds.maxX() && py >= bounds.minY() && py < bounds.maxY();
  ++cursorTicks_;
  // Not clamped: off the display the peer sees where the pointer went.
  const auto x = static_cast<float>((px - bounds.minX()) / bounds.width);
  const auto y = static_cast<float>((py - bounds.minY()) / bounds.height);
  const bool checkShape = localCursor_ && cursorTicks_ % 3 == 0;

  const bool rests = std::fabs(x - lastCursor_.x) <= 0.0001f &&
                     std::fabs(y - lastCursor_.y) <= 0.0001f && visible == lastCursor_.visible;
  if (!rests) {
    lastCursor_ = {x, y, visible};
    send_(MsgType::cursor, cursorPayload(x, y, visible));
  }
  // After the position, as the peer saw it when the shape was read on another thread.
  if (checkShape) checkCursorShape();
}

void CursorStream::checkCursorShape() {
  if (!source_.shape) return;
  // The capture encodes the PNG only when the server's cursor serial changed; an unusable image
  // gives nothing, and nothing is remembered, so the next check tries again.
  auto shape = source_.shape();
  if (!shape || shape->width <= 0 || shape->height <= 0 || shape->png.empty()) return;
  if (shape->key == lastShapeKey_) return;
  lastShapeKey_ = shape->key;
  send_(MsgType::cursorShape,
        shapePayload(shape->width, shape->height, shape->hotX, shape->hotY, shape->png));
}

}  // namespace tessaranth
