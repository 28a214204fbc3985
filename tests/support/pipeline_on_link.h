#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "stream/stream_pipeline.h"
#include "support/fake_capture_source.h"
#include "support/fake_frame_encoder.h"
#include "support/fake_pipeline_displays.h"
#include "support/link_emulator.h"
#include "support/manual_queue.h"

namespace tessaranth::test {

// A pipeline streaming a screen that changes 60 times a second through an emulated link to a
// peer that acknowledges every frame; the fake encoder makes frames as large as the rate asks.
// Everything, the opening and ending of encoders included, runs in virtual time on one manual
// queue, so the same run gives the same frames every time. The pacing tests and the pacing
// benchmark share it. The test's thread.
class PipelineOnLink {
 public:
  // Starts streaming `display` through `link` and runs what that queued.
  PipelineOnLink(LinkEmulator::Config link, TargetDisplay display);
  // stop(), then whatever the ending queued runs.
  ~PipelineOnLink();
  PipelineOnLink(const PipelineOnLink&) = delete;
  PipelineOnLink& operator=(const PipelineOnLink&) = delete;

  // The screen stops changing and the pipeline stops.
  void stop();
  // Virtual time in seconds.
  double now() const;

  std::shared_ptr<ManualQueue> q = std::make_shared<ManualQueue>();
  std::shared_ptr<FakePipelineDisplays> displays = std::make_shared<FakePipelineDisplays>(q);
  std::shared_ptr<FakeCaptureSource::Log> captureLog = std::make_shared<FakeCaptureSource::Log>();
  FakeEncoders encoders;
  std::shared_ptr<LinkEmulator> link;
  std::vector<StreamStats> stats;
  // When each VIDEO_FRAME was handed to the link, by frame id.
  std::map<std::uint32_t, double> sentAt;
  std::shared_ptr<StreamPipeline> pipeline;

 private:
  // One changed picture of the capture's current size; buffers are reused per size.
  void deliver();

  std::shared_ptr<FakeCaptureSource*> capture_ = std::make_shared<FakeCaptureSource*>(nullptr);
  std::map<std::pair<int, int>, std::shared_ptr<PixelBuffer>> buffers_;
  TimerHandle screen_;
};

}  // namespace tessaranth::test
