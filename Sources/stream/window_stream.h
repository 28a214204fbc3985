#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/pixel_buffer.h"
#include "platform/window_capture.h"

namespace tessaranth {

// A live picture of one window for its owner, the windows service: each picture whose pixels
// changed since the last one, at the shape's size and at most once per the shape's interval,
// whatever covers the window. The owner keeps one per streamed window, sets onFrame and onStop,
// starts it, reshapes it with update() and ends it with stop(). The real one is
// CapturedWindowStream; tests of the owner use a fake.
//
// start, update and stop are called on the owner's queue ("tessaranth.windows"); onFrame, onStop
// and the start's completion run on the streams' frame queue ("tessaranth.windows.frames"), so
// the owner hops to its own queue (never waiting for it) before it touches its state. After
// stop() none of them runs, not even for a picture that was being taken when stop() was called.
class WindowStream {
 public:
  struct Shape {
    int width = 0;          // pixels of the picture
    int height = 0;         // pixels
    double interval = 1.0;  // the shortest time between two pictures, in seconds
    bool operator==(const Shape&) const = default;
  };
  using FrameHandler =
      std::function<void(std::uint64_t hash, std::shared_ptr<const PixelBuffer> picture)>;
  using StopHandler = std::function<void(std::optional<WindowCaptureError> error)>;
  using Done = std::function<void(std::optional<WindowCaptureError> error)>;

  WindowStream(std::uint32_t windowId, Shape shape) : windowId_(windowId), shape_(shape) {}
  virtual ~WindowStream() = default;
  WindowStream(const WindowStream&) = delete;
  WindowStream& operator=(const WindowStream&) = delete;

  std::uint32_t windowId() const { return windowId_; }
  const Shape& shape() const { return shape_; }

  // Set by the owner before start(); the stream takes them over when it starts.
  FrameHandler onFrame;  // each new picture with its hash (rows(), see hash())
  StopHandler onStop;    // the window went away (unmapped or destroyed) while streaming

  // Starts streaming; `done` is called once: with the error when the window is not viewable or
  // cannot be watched, with nothing once pictures are coming.
  virtual void start(Done done) = 0;
  // Nothing for an equal shape; otherwise the new one applies at once, and the next picture is
  // handed out even when its pixels did not change.
  void update(const Shape& shape) {
    if (shape == shape_) return;
    shape_ = shape;
    reshaped(shape_);
  }
  // Ends the stream and drops onFrame; nothing when it does not run.
  virtual void stop() = 0;

  // The content hash of a picture: PixelHash::rows over its pixels, without the row padding.
  static std::uint64_t hash(const PixelBuffer& picture);

 protected:
  // The shape changed (already stored).
  virtual void reshaped(const Shape& shape) = 0;

 private:
  std::uint32_t windowId_;
  Shape shape_;
};

// Makes the window streams of an owner: (window id, shape) to a new, idle stream.
using WindowStreamFactory =
    std::function<std::shared_ptr<WindowStream>(std::uint32_t windowId, WindowStream::Shape)>;

}  // namespace tessaranth
