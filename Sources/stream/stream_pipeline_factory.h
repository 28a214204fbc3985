#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "session/stream_pipeline_port.h"
#include "stream/capture_source.h"
#include "stream/cursor_stream.h"
#include "stream/frame_encoder.h"
#include "stream/pipeline_displays.h"

namespace tessaranth {

// Makes the stream pipeline of each session: what the host answers to HostServices::makePipeline.
// It holds the parts every pipeline shares (the displays) and the factories of the parts each
// pipeline owns (its capture and its encoders). Each pipeline reads time from its session's queue
// clock, so a test's manual clock drives it whole. Any thread.
class StreamPipelineFactory {
 public:
  struct Parts {
    std::shared_ptr<PipelineDisplays> displays;
    CaptureSourceFactory captures;
    EncoderFactory encoders;
    // Whether the screen can be captured here at all (the status probe's screen recording).
    std::function<bool()> screenCaptureAllowed;
    // The pointer source of each pipeline; empty: no cursor updates.
    std::function<CursorStream::Source()> cursors;
    // Whether the encoders make HEVC in hardware (chooseVideoCodec).
    bool hevcInHardware = false;
    // Called when the last pipeline made ends (its capture and encoders are let go), on the
    // queue its encoders ended on; empty: nothing.
    std::function<void()> lastEnded = nullptr;
    // Where every pipeline opens and ends its encoders; nothing: each on a queue of its own.
    std::shared_ptr<Executor> encoderQueue = nullptr;
  };

  explicit StreamPipelineFactory(Parts parts) : parts_(std::move(parts)) {}

  // The X11 host: targets from `controller`, geometry from `connection`'s RandR outputs, the
  // session's display captured, its pointer read through XFixes, x264 and x265 encoders.
  static StreamPipelineFactory x11(std::shared_ptr<DisplayController> controller,
                                   std::shared_ptr<XConnection> connection,
                                   std::function<bool()> screenCaptureAllowed,
                                   std::function<void()> lastEnded = {});

  // A pipeline for one session. Dropping the result stops the pipeline.
  std::unique_ptr<StreamPipelinePort> make(StreamPipelineWiring wiring) const;

  // The pointer of X display `displayName` (empty: the session's display), one X connection per
  // pipeline; without XFIXES the pipeline sends no cursor updates and says so in the log.
  static std::function<CursorStream::Source()> cursorsOf(std::string displayName = {});

 private:
  Parts parts_;
  // How many pipelines made by this factory are running.
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tessaranth
