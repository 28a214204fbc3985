// Set-up and re-planning of the stream pipeline: which display, which plan, which encoder, and
// whether the capture is kept, moved or restarted.
#include <algorithm>

#include "base/serial_queue.h"
#include "stream/codec_choice.h"
#include "stream/stream_pipeline.h"
#include "wire/log.h"

namespace tessaranth {
namespace {

constexpr double kRetrySeconds = 2.0;
// How many plans in a row may wait for a newer request before anything streams.
constexpr int kMostDeferredPlans = 2;

// The status sentences of the pipeline, in this computer's words.
constexpr const char* kNoDisplay = "No display available to stream";
constexpr const char* kEncoderBusy = "This computer's video encoder is busy. Retrying…";
constexpr const char* kCaptureRetry = "Can't capture the screen yet. Retrying…";
constexpr const char* kCaptureUnavailable = "Screen capture is not available on this system";

JsonValue message(const char* text) {
  JsonValue fields = JsonValue::object();
  fields["message"] = text;
  return fields;
}

}  // namespace

void StreamPipeline::reconfigure() {
  if (stopped_) return;
  if (reconfiguring_) {
    reconfigurePending_ = true;
    return;
  }
  reconfiguring_ = true;
  Request request{controls_.settings(),        controls_.viewport(), controls_.decoders(),
                  controls_.maxDecodePixels(), controls_.choice(),   controls_.choiceSeq()};
  std::weak_ptr<StreamPipeline> weak = weak_from_this();
  displays_->queue().async([weak, displays = displays_, q = q_, request] {
    // Only a liveness check here: the pipeline must not end its life on the displays' queue.
    if (weak.expired()) return;
    const auto target = displays->target(request.settings.displayMode, request.viewport,
                                         request.settings.uiScale, request.choice);
    q->async([weak, target, request] {
      if (auto self = weak.lock()) self->apply(target, request);
    });
  });
}

void StreamPipeline::endReplan() {
  reconfiguring_ = false;
  if (reconfigurePending_) {
    reconfigurePending_ = false;
    reconfigure();
  }
}

void StreamPipeline::apply(const std::optional<TargetDisplay>& target, const Request& request) {
  if (stopped_) return;
  // Nothing streams yet and a newer request came while the display was looked up (a peer's
  // settings right behind its client information): the plan waits for it, so the first encoder
  // opened is the one the peer asked for, not one for the defaults dropped at once.
  if (reconfigurePending_ && !encoder_ && deferredPlans_ < kMostDeferredPlans) {
    ++deferredPlans_;
    endReplan();
    return;
  }
  deferredPlans_ = 0;
  if (!target || target->native.width <= 0) {
    cursor_->setTarget(std::nullopt);
    endReplan();
    status(message(kNoDisplay));
    return;
  }
  if (target->id != targetDisplay_ || !(target->native == native_)) plan_.reset();
  targetDisplay_ = target->id;
  native_ = target->native;
  targetPoints_ = target->points;
  targetOrigin_ = target->origin;
  cursor_->setTarget(
      Rect{target->origin.x, target->origin.y, target->points.width, target->points.height});

  const int old = appliedChoiceSeq_;
  appliedChoiceSeq_ = std::max(old, request.choiceSeq);
  if (wiring_.onTarget) wiring_.onTarget(target->id, request.choiceSeq > old);

  const StreamSettings& settings = request.settings;
  if (controls_.displaysClient()) {
    Announced next{target->id, controls_.choice(), settings.displayMode};
    if (displaysChanged_ || announced_ != next) {
      displaysChanged_ = false;
      announced_ = next;
      announce(next);
    }
  }
  if (!(target->points == sentPoints_)) {
    sentPoints_ = target->points;
    JsonValue points = JsonValue::object();
    points["w"] = static_cast<std::int64_t>(target->points.width);
    points["h"] = static_cast<std::int64_t>(target->points.height);
    JsonValue fields = JsonValue::object();
    fields["displayPoints"] = std::move(points);
    status(std::move(fields));
  }

  if (!settings.video) {
    // Sound stops with the capture.
    dropEncoder();
    capturer_->stop();
    std::weak_ptr<StreamPipeline> weak = weak_from_this();
    q_->async([weak] {
      if (auto self = weak.lock()) self->endReplan();
    });
    return;
  }

  const bool relay = relayPath(settings);
  VideoCodec codec = chooseVideoCodec(settings.codec, request.decoders, hevcInHardware_);
  PlanContext context;
  context.native = native_;
  context.settings = settings;
  context.viewport = request.viewport;
  context.codec = codec;
  context.maxDecodePixels = request.maxDecodePixels;
  context.relayed = wiring_.relayed;
  context.regionClient = controls_.regionClient();
  context.view = controls_.view();
  context.current = plan_;
  context.velocity = controls_.motion().velocity;
  context.adaptiveScale = rate_.adaptiveScale();
  CapturePlan plan = streamPlan(context, bigScale_);

  const int fps = relay ? std::min(settings.fps, 60) : settings.fps;
  CaptureSource::Config config;
  config.displayID = target->id;
  config.width = plan.width;
  config.height = plan.height;
  config.fps = fps;
  config.audio = settings.audio;
  config.showsCursor = !controls_.localCursor();
  config.crop = controls_.regionClient();
  config.source = plan.source;
  config.seq = 0;
  const auto running = capturer_->config();

  // Keep the picture: same encoder, and the capture already runs or only its region moves.
  if (encoder_ && encoder_->codec() == codec && encoder_->width() == plan.width &&
      encoder_->height() == plan.height) {
    if (running && *running == config) {
      plan_ = plan;
      endReplan();
      return;
    }
    if (config.differsOnlyBySource(running)) {
      logPlan(plan, "moved", controls_.view(), native_, true);
      plan_ = plan;
      capturer_->move(config);
      endReplan();
      return;
    }
  }

  // A new picture.
  if (controls_.regionClient()) logPlan(plan, "new picture", controls_.view(), native_, false);
  ++generation_;
  dropEncoder();
  flow_.clear();
  encoding_ = 0;
  submitted_.clear();
  messages_.forgetParameterSets();
  forceKey_ = true;

  // Opening an encoder takes a while: the capture gets its first picture ready meanwhile. The
  // re-plan goes on when the encoder is open; requests meanwhile wait for it.
  if (!(running && *running == config)) capturer_->prepare(config);
  openEncoder(Opening{generation_, context, plan, config, settings.fps, fps, relay});
}

void StreamPipeline::openEncoder(Opening opening) {
  const CapturePlan& plan = opening.plan;
  const VideoCodec codec = opening.context.codec;
  // The ceiling follows the encoder actually built, so an H.264 fallback gets H.264's.
  rate_.ceiling(codec, plan.width, plan.height, opening.settingsFps, opening.smooth);
  std::weak_ptr<StreamPipeline> weak = weak_from_this();
  const int generation = opening.generation;
  FrameEncoder::Output output = [weak, q = q_, generation](std::optional<EncodedFrame> frame,
                                                           bool failed) {
    // The encoder's own thread: hop before touching anything.
    q->async([weak, generation, frame = std::move(frame), failed] {
      auto self = weak.lock();
      if (!self) return;
      if (frame) {
        self->encoded(*frame, generation);
      } else {
        self->dropped(generation, failed);
      }
    });
  };
  EncoderRequest request{codec,       plan.width,      plan.height,
                         opening.fps, rate_.bitrate(), opening.smooth};
  std::shared_ptr<Executor> encoders = encoderQueue();
  encoders->async([weak, q = q_, encoders, ended = ended_, factory = encoders_, request,
                   output = std::move(output), opening = std::move(opening)]() mutable {
    auto made =
        std::make_shared<std::unique_ptr<FrameEncoder>>(factory(request, std::move(output)));
    // Opened for a stream that has ended meanwhile: ended here, before what waits behind it.
    if (ended->load()) {
      made->reset();
      return;
    }
    q->async([weak, encoders, made = std::move(made), opening = std::move(opening)]() mutable {
      auto self = weak.lock();
      if (!self) {
        // The pipeline ended meanwhile: the encoder ends where it was made.
        std::shared_ptr<FrameEncoder> ending(std::move(*made));
        encoders->async([encoders, ending = std::move(ending)]() mutable { ending.reset(); });
        return;
      }
      self->encoderOpened(std::move(opening), std::move(*made));
    });
  });
}

void StreamPipeline::encoderOpened(Opening opening, std::unique_ptr<FrameEncoder> encoder) {
  // The stream ended while it opened: it ends unused.
  if (stopped_ || opening.generation != generation_) {
    retire(std::move(encoder));
    return;
  }
  if (!encoder && opening.context.codec == VideoCodec::hevc) {
    opening.context.codec = VideoCodec::h264;
    opening.plan = streamPlan(opening.context, bigScale_);
    opening.config.width = opening.plan.width;
    opening.config.height = opening.plan.height;
    opening.config.source = opening.plan.source;
    openEncoder(std::move(opening));
    return;
  }
  encoder_ = std::move(encoder);
  // The rate may have moved while it opened.
  tellEncoder();
  const CapturePlan& plan = opening.plan;
  const CaptureSource::Config& config = opening.config;
  const auto running = capturer_->config();
  const bool kept = running && *running == config;
  // Decided on the final plan, so a kept picture always has the encoder's size.
  if (kept) {
    latestDirty_ = latest_ != nullptr;
  } else {
    latest_.reset();
    latestDirty_ = false;
  }
  if (!encoder_) {
    Log::info("pipeline: no encoder for " + std::to_string(plan.width) + "x" +
              std::to_string(plan.height) + "; retrying");
    endReplan();
    status(message(kEncoderBusy));
    std::weak_ptr<StreamPipeline> weak = weak_from_this();
    q_->after(seconds(kRetrySeconds), [weak] {
      if (auto self = weak.lock()) self->reconfigure();
    });
    return;
  }
  plan_ = plan;
  startCapture(config, kept);
}

const std::shared_ptr<Executor>& StreamPipeline::encoderQueue() {
  // On the shared pool rather than a thread of its own: a process that ends while an encoder opens
  // or ends takes that work down with the pool, before the queues it reports to are gone.
  if (!encoderQueue_) encoderQueue_ = SerialQueue::make("tessaranth.stream.encoder");
  return encoderQueue_;
}

void StreamPipeline::afterEncodersEnd(std::function<void()> work) {
  if (!encoderQueue_) {
    work();
    return;
  }
  encoderQueue_->async(std::move(work));
}

void StreamPipeline::retire(std::unique_ptr<FrameEncoder> encoder) {
  if (!encoder) return;
  encoder->invalidate();
  // Handed over whole: no holder is left here to end it on this queue.
  std::shared_ptr<FrameEncoder> ending(std::move(encoder));
  encoderQueue()->async([ending = std::move(ending)]() mutable { ending.reset(); });
}

void StreamPipeline::startCapture(const CaptureSource::Config& config, bool alreadyRunning) {
  if (alreadyRunning) {
    captureStarted(std::nullopt);
    return;
  }
  std::weak_ptr<StreamPipeline> weak = weak_from_this();
  capturer_->start(config, [weak, q = q_](std::optional<std::string> error) {
    q->async([weak, error] {
      if (auto self = weak.lock()) self->captureStarted(error);
    });
  });
}

void StreamPipeline::captureStarted(const std::optional<std::string>& error) {
  if (error) {
    Log::info("pipeline: capture failed " + *error);
    if (stopped_) return;
    endReplan();
    status(message(screenCaptureAllowed_() ? kCaptureRetry : kCaptureUnavailable));
    std::weak_ptr<StreamPipeline> weak = weak_from_this();
    q_->after(seconds(kRetrySeconds), [weak] {
      if (auto self = weak.lock()) self->reconfigure();
    });
    return;
  }
  if (stopped_) {
    // A start that finished after stop(): stop it again.
    capturer_->stop();
    return;
  }
  audio_->captureStarted();
  endReplan();
  JsonValue fields = JsonValue::object();
  fields["message"] = nullptr;
  status(std::move(fields));
  pump();
}

void StreamPipeline::announce(const Announced& announced) {
  const DisplayId showing = std::get<0>(announced);
  const DisplayChoice choice = std::get<1>(announced);
  const DisplayMode mode = std::get<2>(announced);
  std::weak_ptr<StreamPipeline> weak = weak_from_this();
  // Describing the displays asks the X server: off the session's queue.
  displays_->queue().async([weak, displays = displays_, q = q_, showing, choice, mode] {
    if (weak.expired()) return;
    auto listed = displays->pickable();
    DisplaysAnnouncement announcement;
    announcement.count = static_cast<int>(listed.size());
    auto byId = [&](DisplayId id) {
      return std::find_if(listed.begin(), listed.end(),
                          [&](const StreamDisplay& d) { return d.id == id; });
    };
    announcement.showing = byId(showing) != listed.end() ? showing : 0;
    if (choice.uuid) {
      announcement.preferred = choice.uuid;
    } else if (choice.id) {
      if (auto it = byId(*choice.id); it != listed.end() && !it->uuid.empty()) {
        announcement.preferred = it->uuid;
      }
    }
    const bool selectable = mode == DisplayMode::mirror && listed.size() >= 2;
    announcement.payload =
        DisplayList::message(listed, announcement.showing, announcement.preferred, selectable);
    q->async([weak, announcement = std::move(announcement)]() mutable {
      auto self = weak.lock();
      if (!self || self->stopped_ || !self->wiring_.onDisplays) return;
      self->wiring_.onDisplays(std::move(announcement));
    });
  });
}

void StreamPipeline::dropEncoder() { retire(std::move(encoder_)); }

void StreamPipeline::scheduleRefine() {
  refineWork_.cancel();
  if (refines_ > 1) return;
  std::weak_ptr<StreamPipeline> weak = weak_from_this();
  refineWork_ = q_->after(seconds(refines_ == 0 ? 0.12 : 0.35), [weak] {
    auto self = weak.lock();
    if (!self || !self->latest_ || self->latestDirty_) return;
    ++self->refines_;
    self->latestDirty_ = true;
    self->pump();
  });
}

void StreamPipeline::stop() {
  if (stopped_) return;
  stopped_ = true;
  ended_->store(true);
  ++generation_;
  statTimer_.cancel();
  cursor_->stop();
  audio_->stop();
  refineWork_.cancel();
  dropEncoder();
  latest_.reset();
  capturer_->stop();
}

}  // namespace tessaranth
