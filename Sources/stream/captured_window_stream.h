#pragma once

#include <memory>

#include "base/executor.h"
#include "platform/window_capture.h"
#include "stream/window_stream.h"

namespace tessaranth {

// A window stream over a WindowCapture, driven by a timer at the shape's interval on the frame
// queue ("tessaranth.windows.frames"), where all of its state lives. A tick takes a picture on
// the first tick, after update(), and when the window's watch saw damage since the last picture;
// otherwise it costs one round trip to the display server. A picture whose row hash equals the
// last one handed out is dropped. A window that is unmapped or destroyed, or a capture that
// fails, ends the stream through onStop.
//
// stop() may come from the owner's queue while the frame queue is taking a picture; a lock held
// while a picture or a notice is handed out, and taken by stop(), makes sure none reaches the
// owner after stop() returns. The capture is shared by every stream of the owner and used on the
// frame queue only.
class CapturedWindowStream final : public WindowStream {
 public:
  CapturedWindowStream(std::uint32_t windowId, Shape shape, std::shared_ptr<Executor> frames,
                       std::shared_ptr<WindowCapture> capture);
  // Stops the stream.
  ~CapturedWindowStream() override;

  void start(Done done) override;
  void stop() override;

  struct Core;

 private:
  void reshaped(const Shape& shape) override;

  std::shared_ptr<Core> core_;
};

// Streams that share the frame queue `frames` and `capture`.
WindowStreamFactory capturedWindowStreams(std::shared_ptr<Executor> frames,
                                          std::shared_ptr<WindowCapture> capture);

}  // namespace tessaranth
