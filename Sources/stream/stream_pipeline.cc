/*
 * Starts the pipeline, carries the peer's requests into controls_ and reports figures once a
 * second. Pictures arrive on the capture's queue, cross over through handoff_ and reach captured()
 * on the session's queue. Most requests pass through handle(), which informs the cursor and sound
 * streams before it asks for a re-plan; updateView can go straight to apply(). The periodic tick
 * adapts the rate first, then the resolution, and then publishes and clears its counters.
 */
#include "stream/stream_pipeline.h"

#include <algorithm>

#include "wire/log.h"

namespace tessaranth {

// Construction and start are separate because weak_from_this() yields nothing until a shared_ptr
// owns the object, and the callbacks installed by start() need it. make_shared cannot reach the
// private constructor.
std::shared_ptr<StreamPipeline> StreamPipeline::make(StreamPipelineWiring wiring, Parts parts) {
  std::shared_ptr<StreamPipeline> pipeline(new StreamPipeline(std::move(wiring), std::move(parts)));
  pipeline->start();
  return pipeline;
}

// The initialisers depend on the order in which the class declares its members: q_ copies the
// queue before wiring_ takes over the parameter, and the later ones read wiring_ because the
// parameter has been moved from.
StreamPipeline::StreamPipeline(StreamPipelineWiring wiring, Parts parts)
    : q_(wiring.queue),
      wiring_(std::move(wiring)),
      displays_(std::move(parts.displays)),
      capturer_(std::move(parts.capturer)),
      encoders_(std::move(parts.encoders)),
      screenCaptureAllowed_(parts.screenCaptureAllowed ? std::move(parts.screenCaptureAllowed)
                                                       : [] { return true; }),
      hevcInHardware_(parts.hevcInHardware),
      cursor_(CursorStream::make(q_, std::move(parts.cursor), wiring_.send)),
      audio_(AudioStream::make(q_, wiring_.pendingBytes, wiring_.send)),
      encoderQueue_(std::move(parts.encoderQueue)),
      flow_(toSeconds(wiring_.queue->clock().now().time_since_epoch())) {}

StreamPipeline::~StreamPipeline() {
  // The cursor stream's timer ends with it; the sound stream is only held weakly elsewhere.
  statTimer_.cancel();
  refineWork_.cancel();
}

void StreamPipeline::start() {
  std::weak_ptr<StreamPipeline> weak = weak_from_this();
  CaptureSource::Callbacks callbacks;
  // Capture queue: only the hand-off is touched there; a burst of pictures costs one hop.
  callbacks.onFrame = [weak, handoff = handoff_, q = q_](const CaptureSource::Frame& frame) {
    if (!handoff->put(frame)) return;
    q->async([weak, handoff] {
      auto taken = handoff->take();
      if (!taken) return;
      if (auto self = weak.lock()) self->captured(*taken);
    });
  };
  // The capture ended on its own: plan again half a second later.
  callbacks.onStop = [weak, q = q_](const std::string&) {
    // Hops to the session's queue first, so the delay is set there and not on whichever thread
    // reports the stop.
    q->async([weak, q] {
      q->after(seconds(0.5), [weak] {
        if (auto self = weak.lock()) self->reconfigure();
      });
    });
  };
  // The capture's audio thread converts and tests for silence; the stream hops on by itself.
  callbacks.onAudio = [audio = std::weak_ptr<AudioStream>(audio_)](const AudioBuffer& buffer) {
    if (auto self = audio.lock()) self->captured(buffer);
  };
  capturer_->setCallbacks(std::move(callbacks));
  // Gives both streams the default settings before the cursor timer starts.
  tellStreams();
  cursor_->start();
  statTimer_ = q_->every(seconds(1.0), [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

double StreamPipeline::now() const { return toSeconds(q_->clock().now().time_since_epoch()); }

bool StreamPipeline::relayPath(const StreamSettings& settings) const {
  return wiring_.relayed || settings.relayPath();
}

int StreamPipeline::cappedFps() const {
  const auto& settings = controls_.settings();
  // Over a relay a setting of 120 becomes 60, while 30 stays 30.
  return relayPath(settings) ? std::min(settings.fps, 60) : settings.fps;
}

void StreamPipeline::status(JsonValue fields) {
  if (wiring_.onStatus) wiring_.onStatus(std::move(fields));
}

void StreamPipeline::limitStartingBitrate() { rate_.startRelayed(); }

void StreamPipeline::tellStreams() {
  const auto& settings = controls_.settings();
  cursor_->setVideo(settings.video);
  cursor_->setLocalCursor(controls_.localCursor());
  audio_->setAudio(settings.audio);
}

void StreamPipeline::handle(const StreamControls::Effect& effect) {
  // Runs even for an empty effect, and before reconfigure(), so the streams know the new settings
  // when the re-plan begins.
  tellStreams();
  if (effect.forgetAnnounced) announced_.reset();
  if (effect.forgetSent) {
    cursor_->forgetShape();
    sentPoints_ = Size{};
  }
  if (effect.forceKey) {
    forceKey_ = true;
    // A kept picture is marked as unsent so that the key frame need not wait for the screen to
    // change. Without one, forceKey_ stays set for the next picture.
    latestDirty_ = latest_ != nullptr;
  }
  if (effect.replan) reconfigure();
}

void StreamPipeline::configure(const JsonValue& clientInfo) {
  handle(controls_.configure(clientInfo));
}

void StreamPipeline::updateSettings(const JsonValue& settings) {
  handle(controls_.updateSettings(settings));
}

void StreamPipeline::updateViewport(const Viewport& viewport) {
  handle(controls_.updateViewport(viewport));
}

void StreamPipeline::updateView(const ViewRequest& view) {
  if (!controls_.updateView(view, now()).applyView) return;
  // The direct path needs a display and size from an earlier plan and no re-plan under way;
  // otherwise the ordinary re-plan picks up the view already stored in controls_.
  if (reconfiguring_ || stopped_ || !targetDisplay_ || native_.width <= 0) {
    reconfigure();
    return;
  }
  // A pan or zoom does not wait for the displays' queue.
  reconfiguring_ = true;
  // The display stays the same here, so the request carries the choice number already applied;
  // controls_.choiceSeq() may be newer.
  apply(TargetDisplay{*targetDisplay_, native_, targetPoints_, targetOrigin_},
        Request{controls_.settings(), controls_.viewport(), controls_.decoders(),
                controls_.maxDecodePixels(), controls_.choice(), appliedChoiceSeq_});
}

void StreamPipeline::select(const DisplayChoice& choice) { handle(controls_.select(choice)); }

bool StreamPipeline::follow(DisplayId display) {
  const auto& settings = controls_.settings();
  // The cheap conditions first: the pickable list asks the X server.
  if (!controls_.displaysClient() || !settings.follow ||
      settings.displayMode != DisplayMode::mirror || !targetDisplay_ ||
      *targetDisplay_ == display) {
    return false;
  }
  std::vector<std::pair<DisplayId, std::string>> pickable;
  for (const auto& d : displays_->pickable()) pickable.emplace_back(d.id, d.uuid);
  // Tests the same conditions again and also refuses a display missing from the list. On success
  // the choice is already stored, so the re-plan below can read it.
  if (!controls_.follow(display, targetDisplay_, pickable)) return false;
  reconfigure();
  return true;
}

void StreamPipeline::displaysChanged() {
  displaysChanged_ = true;
  reconfigure();
}

void StreamPipeline::tick() {
  const double t = now();
  // A new bit rate goes to the running encoder, whereas a new resolution below needs a whole
  // re-plan.
  if (rate_.adaptRate(t).bitrate) tellEncoder();
  const bool video = controls_.settings().video;
  if (rate_.adaptResolution(t, encoder_ != nullptr, video).replan) reconfigure();

  StreamStats stats;
  // The timer fires every second, so the counts since the last tick serve as rates per second:
  // 1,250,000 bytes give 10 Mbit/s.
  stats.fps = statFrames_;
  stats.mbps = double(statBytes_) * 8 / 1'000'000;
  stats.targetMbps = double(rate_.bitrate()) / 1'000'000;
  stats.rttMs = flow_.srtt() * 1000;
  if (encoder_) {
    stats.width = encoder_->width();
    stats.height = encoder_->height();
    stats.codec = std::string(displayName(encoder_->codec()));
  }
  stats.maxMbps = double(rate_.maxBitrate()) / 1'000'000;
  stats.scale = rate_.adaptiveScale();
  // -1 means that no congestion has been recorded, which keeps it apart from 0, congestion just
  // now.
  stats.congestedAgo = rate_.lastCongestion() > 0 ? t - rate_.lastCongestion() : -1;
  stats.video = video;
  stats.relay = relayPath(controls_.settings());
  // Cleared only after being copied into stats; the log figures further down therefore read stats
  // and not the counters.
  statFrames_ = 0;
  statBytes_ = 0;
  if (wiring_.onStats) wiring_.onStats(stats);

  ++perfTicks_;
  if (perfTicks_ % 5 == 0) {
    // A window of five ticks without encoded frames replaces the earlier summary with nothing, so
    // old figures do not linger.
    lastStages_ = stages_.summary();
    stages_.clear();
  }
  // perfTicks_ also counts while video is off, so the line is skipped at such a tenth tick and not
  // made up for later.
  if (perfTicks_ % 10 == 0 && encoder_ && video) {
    PerfFigures figures;
    figures.width = encoder_->width();
    figures.height = encoder_->height();
    figures.codec = encoder_->codec();
    figures.frames = stats.fps;
    figures.sentMbps = stats.mbps;
    figures.bitrate = rate_.bitrate();
    figures.srtt = flow_.srtt();
    figures.inflight = static_cast<int>(flow_.count());
    figures.maxInflight = maxInflight();
    figures.adaptiveScale = rate_.adaptiveScale();
    figures.zoom = controls_.settings().zoom;
    figures.localCursor = controls_.localCursor();
    figures.plan = plan_;
    figures.nativeWidth = native_.width;
    Log::info(perfLine(figures));
  }
}

}  // namespace tessaranth
