/*
 * Stands in for a real window stream by turning the owner's requests into text lines in a log that
 * the streams of one factory share. A start either completes inside the call or parks its callback
 * until the test releases it, and pictures get through while the stream is running and has a
 * handler. The start error and hold flag are copied at construction, so a test sets them in the
 * log before the stream is made.
 */
#include "support/fake_window_stream.h"

#include <cstdio>

#include "support/fake_window_capture.h"

namespace tessaranth::test {

FakeWindowStream::FakeWindowStream(std::uint32_t windowId, Shape shape, std::shared_ptr<Log> log)
    : WindowStream(windowId, shape),
      log_(std::move(log)),
      startError_(log_->startError),
      holdStart_(log_->holdStarts) {}

WindowStreamFactory FakeWindowStream::factory(std::shared_ptr<Log> log) {
  return [log](std::uint32_t windowId, Shape shape) -> std::shared_ptr<WindowStream> {
    auto stream = std::make_shared<FakeWindowStream>(windowId, shape, log);
    log->calls.push_back("make " + std::to_string(windowId) + " " + describe(shape));
    log->made.push_back(stream);
    return stream;
  };
}

std::string FakeWindowStream::describe(const Shape& shape) {
  char interval[32];
  // %g drops trailing zeros: an interval of 1.0 prints as "1" and 2.5 as "2.5".
  std::snprintf(interval, sizeof interval, "%g", shape.interval);
  return std::to_string(shape.width) + "x" + std::to_string(shape.height) + "@" + interval;
}

void FakeWindowStream::add(const std::string& call) {
  log_->calls.push_back(call + " " + std::to_string(windowId()));
}

void FakeWindowStream::start(Done done) {
  add("start");
  if (holdStart_) {
    held_ = std::move(done);
    return;
  }
  running_ = !startError_;
  if (done) done(startError_);
}

bool FakeWindowStream::finishStart(std::optional<WindowCaptureError> error) {
  if (!held_) return false;
  // Emptying held_ before the call lets the callback start the stream again and park a new one.
  Done done = std::move(held_);
  held_ = nullptr;
  running_ = !error;
  done(std::move(error));
  return true;
}

void FakeWindowStream::stop() {
  add("stop");
  running_ = false;
  // A later start does not restore the handler; the owner has to set it again before pictures get
  // through.
  onFrame = nullptr;
}

void FakeWindowStream::reshaped(const Shape& shape) {
  log_->calls.push_back("update " + std::to_string(windowId()) + " " + describe(shape));
}

bool FakeWindowStream::deliver(std::uint64_t hash, std::shared_ptr<const PixelBuffer> picture) {
  if (!running_ || !onFrame) return false;
  onFrame(hash, std::move(picture));
  return true;
}

bool FakeWindowStream::deliver(std::uint32_t rgb) {
  auto picture = FakeWindowCapture::solid(shape().width, shape().height, rgb);
  const std::uint64_t hash = WindowStream::hash(*picture);
  return deliver(hash, std::move(picture));
}

void FakeWindowStream::stoppedOnItsOwn(WindowCaptureError error) {
  if (!running_) return;
  running_ = false;
  if (onStop) onStop(std::move(error));
}

}  // namespace tessaranth::test
