/*
 * Builds one stream pipeline for each session and hands it out behind the session's port. The
 * parts that pipelines share are gathered once; make joins them with a session's wiring and with a
 * capture of its own. The handle it returns passes calls straight on to the pipeline, and its
 * destructor moves the ending onto the session's queue. Handles from one factory share a counter,
 * which tells the last of them to report that nothing runs any more.
 */
#include "stream/stream_pipeline_factory.h"

#include "stream/stream_pipeline.h"
#include "stream/view_request.h"
#include "wire/log.h"
#include "wire/number.h"

namespace tessaranth {
namespace {

// The session's handle on its pipeline. The pipeline itself is shared, so that the capture, the
// encoder and the timers can hold it weakly; the handle is its one strong owner.
class PipelineHandle final : public StreamPipelinePort {
 public:
  PipelineHandle(std::shared_ptr<StreamPipeline> pipeline, std::shared_ptr<Executor> queue,
                 std::shared_ptr<std::atomic<int>> running, std::function<void()> lastEnded)
      : pipeline_(std::move(pipeline)),
        queue_(std::move(queue)),
        running_(std::move(running)),
        lastEnded_(std::move(lastEnded)) {
    // Counted from construction until the encoder queue has drained, so a pipeline whose handle is
    // already gone can still count as running.
    ++*running_;
  }
  // Stopping is idempotent; the pipeline's state belongs to the session's queue. The last one
  // to end says so once its parts are gone, its encoders ended on their own queue.
  ~PipelineHandle() override {
    // The task takes the pipeline over from the dying handle, so it stays alive until stop() has
    // run, however late the queue gets to it.
    queue_->run([pipeline = std::move(pipeline_), running = running_,
                 lastEnded = std::move(lastEnded_)]() mutable {
      pipeline->stop();
      // Must follow stop(), which queues the end of the open encoder: this callback then waits
      // behind it on the same queue. If no encoder queue exists, it runs right here.
      pipeline->afterEncodersEnd([running, lastEnded] {
        // Atomic because pipelines may end on different queues: of two, one takes the count from 2
        // to 1 and the other from 1 to 0, and only the latter calls. A later pipeline raises the
        // count again, so the call can come more than once.
        if (--*running == 0 && lastEnded) lastEnded();
      });
      pipeline.reset();
    });
  }

  void limitStartingBitrate(std::int64_t) override { pipeline_->limitStartingBitrate(); }
  void configure(const JsonValue& clientInfo) override { pipeline_->configure(clientInfo); }
  void updateSettings(const JsonValue& settings) override { pipeline_->updateSettings(settings); }
  void updateViewport(std::uint32_t width, std::uint32_t height, std::uint32_t dpi) override {
    pipeline_->updateViewport(
        Viewport{saturating<int>(width), saturating<int>(height), saturating<int>(dpi)});
  }
  bool updateView(ByteView payload) override {
    auto view = ViewRequest::fromPayload(payload);
    // False means the payload could not be read; true does not promise that the picture changed.
    if (!view) return false;
    pipeline_->updateView(*view);
    return true;
  }
  std::string describeChoice(ByteView payload) const override {
    // A uuid wins over an id: both together give the uuid, id 5 alone gives "5", and neither gives
    // "main". Nothing is selected here.
    const auto choice = DisplayChoice::fromJson(jsonObject(payload));
    if (choice.uuid) return *choice.uuid;
    if (choice.id) return std::to_string(*choice.id);
    return "main";
  }
  void select(ByteView payload) override {
    pipeline_->select(DisplayChoice::fromJson(jsonObject(payload)));
  }
  void ack(std::uint32_t frameId) override { pipeline_->ack(frameId); }
  void requestKeyframe() override { pipeline_->requestKeyframe(); }
  bool follow(DisplayId display) override { return pipeline_->follow(display); }
  void displaysChanged() override { pipeline_->displaysChanged(); }
  void stop() override { pipeline_->stop(); }
  // The setting as last merged, not whether pictures flow: it stays true while an encoder is still
  // opening.
  bool videoOn() const override { return pipeline_->controls().settings().video; }
  std::string displayMode() const override {
    return std::string(rawValue(pipeline_->controls().settings().displayMode));
  }
  std::optional<PipelineStages> lastStages() const override { return pipeline_->lastStages(); }

 private:
  std::shared_ptr<StreamPipeline> pipeline_;
  std::shared_ptr<Executor> queue_;
  std::shared_ptr<std::atomic<int>> running_;
  std::function<void()> lastEnded_;
};

}  // namespace

StreamPipelineFactory StreamPipelineFactory::x11(std::shared_ptr<DisplayController> controller,
                                                 std::shared_ptr<XConnection> connection,
                                                 std::function<bool()> screenCaptureAllowed,
                                                 std::function<void()> lastEnded) {
  Parts parts;
  parts.displays =
      std::make_shared<ControllerDisplays>(std::move(controller), std::move(connection));
  parts.captures = screenCaptures();
  auto sessions = CompressionSessionFactory::system();
  parts.encoders = videoEncoders(sessions);
  // Asked once here; pipelines reuse the answer when they choose a codec.
  parts.hevcInHardware = sessions->encodesInHardware(CompressionCodec::hevc);
  parts.screenCaptureAllowed = std::move(screenCaptureAllowed);
  parts.cursors = cursorsOf();
  parts.lastEnded = std::move(lastEnded);
  return StreamPipelineFactory(std::move(parts));
}

std::function<CursorStream::Source()> StreamPipelineFactory::cursorsOf(std::string displayName) {
  // Nothing is opened until the returned function is called, which make does for each pipeline, so
  // a failure costs that pipeline its pointer updates and nothing else.
  return [displayName = std::move(displayName)]() -> CursorStream::Source {
    auto opened = CursorCapture::open(displayName);
    if (auto* error = std::get_if<std::string>(&opened)) {
      Log::info("pipeline: no cursor updates: " + *error);
      return {};
    }
    return CursorStream::fromCapture(std::shared_ptr<CursorCapture>(
        std::move(std::get<std::unique_ptr<CursorCapture>>(opened))));
  };
}

std::unique_ptr<StreamPipelinePort> StreamPipelineFactory::make(StreamPipelineWiring wiring) const {
  // Copied before wiring is moved away below; the order in which call arguments are evaluated
  // could not be relied on.
  auto queue = wiring.queue;
  StreamPipeline::Parts parts;
  parts.displays = parts_.displays;
  parts.capturer = parts_.captures();
  parts.encoders = parts_.encoders;
  parts.screenCaptureAllowed = parts_.screenCaptureAllowed;
  parts.hevcInHardware = parts_.hevcInHardware;
  parts.encoderQueue = parts_.encoderQueue;
  // Calling an empty std::function would throw, so without a cursor factory the part keeps its
  // default.
  if (parts_.cursors) parts.cursor = parts_.cursors();
  return std::make_unique<PipelineHandle>(StreamPipeline::make(std::move(wiring), std::move(parts)),
                                          std::move(queue), running_, parts_.lastEnded);
}

}  // namespace tessaranth
