#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/window_stream.h"

namespace tessaranth::test {

// A window stream that records what its owner asks ("start 7", "update 7 560x350@2.5",
// "stop 7") and hands out the pictures and stop notices a test gives it. Starts complete at once
// with `startError` unless `holdStarts` is set; then the test completes them with finishStart().
// Used on the test's thread, which plays both the owner's queue and the frame queue.
class FakeWindowStream final : public WindowStream {
 public:
  struct Log {
    std::vector<std::string> calls;  // every stream's, in order, with "make 7 560x350@1" first
    std::vector<std::shared_ptr<FakeWindowStream>> made;
    std::optional<WindowCaptureError> startError;  // for the streams made from now on
    bool holdStarts = false;
  };

  FakeWindowStream(std::uint32_t windowId, Shape shape, std::shared_ptr<Log> log);

  // A factory whose streams all write into `log`.
  static WindowStreamFactory factory(std::shared_ptr<Log> log);
  // "560x350@2.5"
  static std::string describe(const Shape& shape);

  void start(Done done) override;
  void stop() override;

  bool running() const { return running_; }
  // Completes a held start with `error` (nothing: success); false when none is held.
  bool finishStart(std::optional<WindowCaptureError> error = std::nullopt);
  // Hands a picture to onFrame, as the frame queue would; false when it is not running or has
  // no onFrame.
  bool deliver(std::uint64_t hash, std::shared_ptr<const PixelBuffer> picture);
  // A solid picture of the stream's shape, with its hash.
  bool deliver(std::uint32_t rgb);
  // The window went away: onStop with `error`, and the stream no longer runs.
  void stoppedOnItsOwn(WindowCaptureError error = {WindowCaptureError::Kind::notViewable,
                                                   "not shown"});

 private:
  void reshaped(const Shape& shape) override;
  void add(const std::string& call);

  std::shared_ptr<Log> log_;
  std::optional<WindowCaptureError> startError_;
  bool holdStart_ = false;
  Done held_;
  bool running_ = false;
};

}  // namespace tessaranth::test
