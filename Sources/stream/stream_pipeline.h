#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "session/stream_pipeline_port.h"
#include "stream/audio_stream.h"
#include "stream/capture_plan.h"
#include "stream/capture_source.h"
#include "stream/cursor_stream.h"
#include "stream/flow_control.h"
#include "stream/frame_encoder.h"
#include "stream/frame_handoff.h"
#include "stream/pipeline_displays.h"
#include "stream/rate_controller.h"
#include "stream/stage_times.h"
#include "stream/stream_controls.h"
#include "stream/stream_stats.h"
#include "stream/video_messages.h"

namespace tessaranth {

// One session's live picture of this computer: it asks the displays which display to stream,
// plans the capture, builds the encoder under its bit-rate ceiling, starts, moves or restarts the
// capture, and sends frames under flow and rate control. Latency first: the newest picture wins,
// one picture at a time is inside the encoder, the frames in flight stay within about 1.5 round
// trips and two round trips of bytes, queuing delay and transport backlog cut the rate, and an
// unchanged picture is refined twice.
//
// Queue: everything runs on the session's queue (`wiring.queue`), except the displays' decision
// (on their queue), the capture (its own queues; pictures cross over through FrameHandoff), the
// opening and ending of encoders (the encoder queue: either may take seconds on a loaded machine,
// and the session's queue answers its peer meanwhile) and the encoder's output (its own thread,
// hopped back with the generation that made it). Every delayed or foreign callback holds the
// pipeline weakly; the session's queue never waits for another. stop() is final.
//
// Beside the video run the cursor stream (its own 1/30 s timer on the same queue) and the sound
// stream (fed by the capture's `onAudio`); the pipeline tells both what the settings, the client
// information and each re-plan decided, and stops them with itself.
class StreamPipeline final : public std::enable_shared_from_this<StreamPipeline> {
 public:
  struct Parts {
    std::shared_ptr<PipelineDisplays> displays;
    std::unique_ptr<CaptureSource> capturer;
    EncoderFactory encoders;
    // Whether this computer lets us capture its screen at all (false under Wayland); only the
    // wording of a failed capture start depends on it.
    std::function<bool()> screenCaptureAllowed;
    // Where the pointer is and what it looks like; empty: no cursor updates.
    CursorStream::Source cursor;
    // Whether this computer encodes HEVC in hardware: only then does "auto" prefer it.
    bool hevcInHardware = false;
    // Where encoders are opened and ended; nothing: a queue of the pipeline's own. Never the
    // session's queue, though a test's manual queue may be both.
    std::shared_ptr<Executor> encoderQueue;
  };

  // Creates the pipeline, installs the capture callbacks and starts the 1 s statistics tick and
  // the cursor timer.
  static std::shared_ptr<StreamPipeline> make(StreamPipelineWiring wiring, Parts parts);
  ~StreamPipeline();
  StreamPipeline(const StreamPipeline&) = delete;
  StreamPipeline& operator=(const StreamPipeline&) = delete;

  // What the session asks (StreamPipelinePort).
  void limitStartingBitrate();
  void configure(const JsonValue& clientInfo);
  void updateSettings(const JsonValue& settings);
  void updateViewport(const Viewport& viewport);
  void updateView(const ViewRequest& view);
  void select(const DisplayChoice& choice);
  bool follow(DisplayId display);
  // The display topology changed: the next re-plan announces the displays again.
  void displaysChanged();
  void ack(std::uint32_t frameId);
  void requestKeyframe();
  void stop();
  // Runs `work` once every encoder retired so far has ended: on the encoder queue behind them, or
  // at once when this pipeline never had one.
  void afterEncodersEnd(std::function<void()> work);

  // Asks for a re-plan; re-plans never overlap, and requests during one give exactly one more.
  void reconfigure();

  const StreamControls& controls() const { return controls_; }
  std::optional<PipelineStages> lastStages() const { return lastStages_; }

  // Figures the statistics report, also read by tests.
  std::int64_t bitrate() const { return rate_.bitrate(); }
  std::int64_t maxBitrate() const { return rate_.maxBitrate(); }
  double adaptiveScale() const { return rate_.adaptiveScale(); }
  int generation() const { return generation_; }
  std::size_t inflight() const { return flow_.count(); }
  int maxInflight() const { return flow_.maxInflight(cappedFps()); }
  std::int64_t byteBudget() const { return flow_.byteBudget(rate_.bitrate()); }
  const FlowControl& flow() const { return flow_; }
  const std::optional<CapturePlan>& plan() const { return plan_; }
  bool hasEncoder() const { return encoder_ != nullptr; }
  std::uint32_t nextFrameId() const { return messages_.nextFrameId(); }
  // Continues a numbering (tests of the 32-bit wrap).
  void setNextFrameId(std::uint32_t id) { messages_.setNextFrameId(id); }

 private:
  // What a re-plan works with, copied when it starts.
  struct Request {
    StreamSettings settings;
    std::optional<Viewport> viewport;
    std::set<std::string> decoders;
    std::int64_t maxDecodePixels = 0;
    DisplayChoice choice;
    int choiceSeq = 0;
  };
  struct Submitted {
    Rect extent;
    double at = 0;
  };
  struct Timing {
    double displayed = 0;
    double arrived = 0;
    double ready = 0;
  };
  using Announced = std::tuple<DisplayId, DisplayChoice, DisplayMode>;

  StreamPipeline(StreamPipelineWiring wiring, Parts parts);
  void start();

  double now() const;
  bool relayPath(const StreamSettings& settings) const;
  int cappedFps() const;
  void handle(const StreamControls::Effect& effect);
  // Tells the cursor and sound streams what the settings and client information say now.
  void tellStreams();
  void status(JsonValue fields);

  // Set-up (stream_pipeline_setup.cc).
  // An encoder being opened for a re-plan's new picture.
  struct Opening {
    int generation = 0;
    PlanContext context;  // for the plan of an H.264 fallback
    CapturePlan plan;
    CaptureSource::Config config;
    int settingsFps = 0;
    int fps = 0;
    bool smooth = false;
  };
  void apply(const std::optional<TargetDisplay>& target, const Request& request);
  void endReplan();
  void announce(const Announced& announced);
  // Opens the encoder of `opening` on the encoder queue; encoderOpened() follows on this queue.
  void openEncoder(Opening opening);
  void encoderOpened(Opening opening, std::unique_ptr<FrameEncoder> encoder);
  const std::shared_ptr<Executor>& encoderQueue();
  // Ends `encoder` on the encoder queue.
  void retire(std::unique_ptr<FrameEncoder> encoder);
  void startCapture(const CaptureSource::Config& config, bool alreadyRunning);
  void captureStarted(const std::optional<std::string>& error);
  void dropEncoder();
  void scheduleRefine();

  // Frame flow (stream_pipeline_flow.cc).
  void captured(const CaptureSource::Frame& frame);
  void pump();
  void encoded(const EncodedFrame& frame, int generation);
  void dropped(int generation, bool failed);
  void congestion();
  void tellEncoder();
  void tick();

  std::shared_ptr<Executor> q_;
  StreamPipelineWiring wiring_;
  std::shared_ptr<PipelineDisplays> displays_;
  std::unique_ptr<CaptureSource> capturer_;
  EncoderFactory encoders_;
  std::function<bool()> screenCaptureAllowed_;
  bool hevcInHardware_;
  std::shared_ptr<FrameHandoff> handoff_ = std::make_shared<FrameHandoff>();
  std::shared_ptr<CursorStream> cursor_;
  std::shared_ptr<AudioStream> audio_;

  StreamControls controls_;
  int appliedChoiceSeq_ = 0;
  std::optional<Announced> announced_;
  bool displaysChanged_ = false;

  std::optional<CapturePlan> plan_;
  Size native_;
  Size targetPoints_;
  Size sentPoints_;
  std::optional<DisplayId> targetDisplay_;
  Point targetOrigin_;
  std::optional<double> bigScale_;
  std::unique_ptr<FrameEncoder> encoder_;
  std::shared_ptr<Executor> encoderQueue_;
  int generation_ = 0;
  bool reconfiguring_ = false;
  bool reconfigurePending_ = false;
  int deferredPlans_ = 0;  // plans in a row left for a newer request before any encoder
  bool stopped_ = false;
  // stop() has run, for the encoder queue.
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);

  // The picture waiting to be encoded, kept after encoding for the refinements.
  std::shared_ptr<const PixelBuffer> latest_;
  bool latestDirty_ = false;
  Rect latestExtent_ = Rect::unit();
  double latestChange_ = 0;
  bool latestMoved_ = false;
  std::optional<Timing> latestTiming_;
  bool forceKey_ = true;
  int refines_ = 0;
  bool owesSharpen_ = false;
  double quickAt_ = 0;
  int encoding_ = 0;
  std::map<std::uint64_t, Submitted> submitted_;
  Rect sentExtent_ = Rect::unit();
  VideoMessages messages_;
  FlowControl flow_;
  RateController rate_;
  double lastKeyAt_ = 0;
  bool keyRequestDeferred_ = false;
  int consecutiveDrops_ = 0;

  StageTimes stages_;
  int statFrames_ = 0;
  std::int64_t statBytes_ = 0;
  int perfTicks_ = 0;
  std::optional<PipelineStages> lastStages_;

  TimerHandle statTimer_;
  TimerHandle refineWork_;
};

}  // namespace tessaranth
