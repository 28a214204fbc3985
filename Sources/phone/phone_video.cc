/*
 * Takes the phone's video from messages to the display layer, and recovers when the stream can't
 * be decoded. Public calls post their work to one queue, where the state is kept, so it needs no
 * lock. A configuration must be accepted before frames are shown; accepting it flushes the layer
 * and asks for a key frame, and frames are dropped until one arrives. A layer failure or an
 * unusable frame returns to that waiting state, with repeated requests held to a minimum interval.
 * Traffic and touch latency are measured along the way.
 */
#include "phone/phone_video.h"

#include <algorithm>
#include <cstdio>

#include "base/serial_queue.h"
#include "stream/annex_b.h"
#include "wire/log.h"

namespace tessaranth {

std::shared_ptr<PhoneVideo> PhoneVideo::make(std::shared_ptr<Executor> main,
                                             std::shared_ptr<Executor> queue,
                                             std::shared_ptr<PhoneVideoLayer> layer) {
  return std::make_shared<PhoneVideo>(Token{}, std::move(main), std::move(queue), std::move(layer));
}

std::shared_ptr<PhoneVideo> PhoneVideo::make(std::shared_ptr<Executor> main) {
  return make(std::move(main), SerialQueue::make("tessaranth.phone-video"),
              PhoneVideoLayer::make());
}

PhoneVideo::PhoneVideo(Token, std::shared_ptr<Executor> main, std::shared_ptr<Executor> queue,
                       std::shared_ptr<PhoneVideoLayer> layer)
    : main_(std::move(main)),
      queue_(std::move(queue)),
      layer_(std::move(layer)),
      statSince_(queue_->clock().now()) {}

// Holds the object weakly, so queued work doesn't keep it alive and is dropped once it is gone.
// weak_from_this() needs a shared owner, which make() provides.
void PhoneVideo::post(std::function<void(PhoneVideo&)> work) {
  queue_->async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void PhoneVideo::setRequestKeyframe(std::function<void()> request) {
  // The callback is stored on the queue and later called there, so it must not expect the main
  // queue.
  post([request = std::move(request)](PhoneVideo& self) { self.requestKeyframe_ = request; });
}

void PhoneVideo::setOnFirstFrame(std::function<void()> onFirstFrame) {
  post([onFirstFrame = std::move(onFirstFrame)](PhoneVideo& self) {
    self.onFirstFrame_ = onFirstFrame;
  });
}

void PhoneVideo::configure(PhoneVideoConfig config) {
  post([config = std::move(config)](PhoneVideo& self) { self.takeConfig(config); });
}

void PhoneVideo::frame(const PhoneVideoFrame& frame) {
  // The frame's data is a view into the caller's payload, which may be gone by the time the queue
  // runs, so the bytes are copied here.
  Frame copy{frame.isKey, frame.ptsMicros, Bytes(frame.data.begin(), frame.data.end())};
  post([copy = std::move(copy)](PhoneVideo& self) mutable { self.decode(std::move(copy)); });
}

void PhoneVideo::reset() {
  post([](PhoneVideo& self) {
    // Forgetting the configuration also lets an identical one through takeConfig() again, which
    // would otherwise skip it as a repeat.
    self.config_.reset();
    self.format_.reset();
    self.awaitingKey_ = true;
    self.layer_->flush(false);
  });
}

void PhoneVideo::setEnabled(bool enabled) {
  post([enabled](PhoneVideo& self) {
    self.enabled_ = enabled;
    // Frames were dropped while disabled, so later ones may refer to pictures the layer never got;
    // showing starts over from a key frame.
    if (enabled) self.restart();
  });
}

void PhoneVideo::markTouch() {
  // Read on the caller's side, so time spent waiting in the queue counts toward the latency.
  const MonoTime now = queue_->clock().now();
  post([now](PhoneVideo& self) { self.touchAt_ = now; });
}

std::string PhoneVideo::lastStats() {
  // Capturing `this` directly works because the caller waits for the value.
  return queue_->syncValue([this] { return lastStats_; });
}

void PhoneVideo::takeConfig(PhoneVideoConfig config) {
  // A repeated configuration must not restart a running picture, which would flush it and cost a
  // key frame.
  if (config_ && *config_ == config) return;
  // Widened before multiplying, so the product can't overflow an int.
  if (static_cast<std::int64_t>(config.width) * config.height > kMaxPixels) {
    // Kept out before any decoder sees it; said once for a run of equal ones.
    if (!refused_ || *refused_ != config) {
      Log::info("phone: video " + std::to_string(config.width) + "×" +
                std::to_string(config.height) + " is too large to show");
    }
    refused_ = std::move(config);
    return;
  }
  refused_.reset();
  const bool hevc = config.codec == VideoCodec::hevc;
  auto checked = AnnexB::check(config.codec, AnnexB::parameterSets(config.parameterSets, hevc));
  if (const auto* refused = std::get_if<AnnexB::Refused>(&checked)) {
    if (refused->tooFew) return;
    // The pace returns an empty line when this one is to be held back.
    const std::string line = badSetsPace_.pass(
        "phone: bad parameter sets (" + refused->reason + ")", queue_->clock().now());
    if (!line.empty()) Log::info(line);
    return;
  }
  auto format = std::get<VideoFormat>(std::move(checked));
  std::string line = "phone: video " + std::string(displayName(config.codec)) + " " +
                     std::to_string(config.width) + "x" + std::to_string(config.height) +
                     " rotation " + std::to_string(config.rotation * 90) + "°";
  if (config.hinge) line += " hinge";
  // Both are set together, after every check has passed, and the log line was built first because
  // the configuration is moved from here.
  config_ = std::move(config);
  format_ = std::move(format);
  Log::info(line);
  restart();
}

void PhoneVideo::restart() {
  layer_->flush(false);
  awaitingKey_ = true;
  shownSinceConfig_ = 0;
  // Counts as a request, so the delta frames that follow don't ask again until the interval has
  // passed.
  lastKeyRequest_ = queue_->clock().now();
  if (requestKeyframe_) requestKeyframe_();
}

void PhoneVideo::requestKeyframeAtMostEvery(MonoTime now) {
  // With no earlier request on record, it asks at once.
  if (lastKeyRequest_ && now - *lastKeyRequest_ <= kKeyRequestInterval) return;
  lastKeyRequest_ = now;
  if (requestKeyframe_) requestKeyframe_();
}

void PhoneVideo::countStats(MonoTime now, std::size_t bytes) {
  if (touchAt_) {
    const Duration since = now - *touchAt_;
    if (since > kTouchWindow) {
      touchAt_.reset();
    } else if (bytes > kTouchFrameBytes) {
      // The first large frame after a touch is taken as its answer; small ones (a cursor blink,
      // a clock) leave the mark waiting.
      touchAt_.reset();
      latencies_.push_back(toSeconds(since) * 1000);
    }
  }
  // With 120 frames and 1,500,000 bytes over 2 seconds, the line reads 60 fps and 6.0 Mbps.
  statFrames_ += 1;
  statBytes_ += bytes;
  if (now - statSince_ < kStatsInterval) return;
  const double dt = toSeconds(now - statSince_);
  char text[192];
  std::snprintf(text, sizeof text, "%.0f fps, %.1f Mbps", statFrames_ / dt,
                static_cast<double>(statBytes_) * 8 / dt / 1'000'000);
  std::string line = text;
  if (!latencies_.empty()) {
    std::sort(latencies_.begin(), latencies_.end());
    std::snprintf(text, sizeof text, ", touch→frame median %.0f ms (n=%d, min %.0f, max %.0f)",
                  latencies_[latencies_.size() / 2], static_cast<int>(latencies_.size()),
                  latencies_.front(), latencies_.back());
    line += text;
    latencies_.clear();
  }
  lastStats_ = line;
  Log::debug("phone: " + line);
  statFrames_ = 0;
  statBytes_ = 0;
  statSince_ = now;
}

void PhoneVideo::logRestart(const std::string& line, MonoTime now) {
  // The time is that of the last line written, not the last one held, so a steady run of equal
  // lines still logs once per quiet period.
  if (line == lastRestartLine_ && lastRestartLogged_ &&
      now - *lastRestartLogged_ < kRestartLogQuiet) {
    ++heldRestarts_;
    return;
  }
  if (line == lastRestartLine_ && heldRestarts_ > 0) {
    Log::info(line + " (" + std::to_string(heldRestarts_) + " more)");
  } else {
    Log::info(line);
  }
  lastRestartLine_ = line;
  lastRestartLogged_ = now;
  // A different line clears the held count too, without reporting it.
  heldRestarts_ = 0;
}

void PhoneVideo::decode(Frame frame) {
  const MonoTime now = queue_->clock().now();
  // Counted before the checks below, so the figures describe what arrived, including frames that
  // are not shown.
  countStats(now, frame.data.size());
  if (!enabled_) return;
  if (!config_ || !format_) return;
  if (awaitingKey_) {
    if (!frame.isKey) return requestKeyframeAtMostEvery(now);
    awaitingKey_ = false;
  }

  const PhoneVideoLayer::Status status = layer_->status();
  if (status.failed || status.needsFlush) {
    logRestart(
        "phone: decoder needs a restart (" + (status.error.empty() ? "flush" : status.error) + ")",
        now);
    // The frame in hand is dropped, even a key frame, and decoding resumes with the next key
    // frame.
    layer_->flush(false);
    awaitingKey_ = true;
    // A phone that sends faster than the layer decodes lands here on every frame: the request
    // is held to the waiting paths' pace, which ask again while no key frame comes.
    return requestKeyframeAtMostEvery(now);
  }

  auto sample =
      AnnexB::sample(AnnexB::lengthPrefixed(frame.data, config_->codec == VideoCodec::hevc),
                     *format_, frame.ptsMicros, frame.isKey);
  // Later frames may build on the one that was lost, so they are refused until a key frame comes.
  if (!sample) {
    awaitingKey_ = true;
    return requestKeyframeAtMostEvery(now);
  }
  layer_->enqueue(std::move(*sample));
  shownSinceConfig_ += 1;
  if (shownSinceConfig_ == 1) {
    // The callback is copied on the queue, so the main queue doesn't touch the object's state. The
    // counter restarts with restart(), so this runs again after each one, not once per object.
    main_->async([onFirstFrame = onFirstFrame_] {
      if (onFirstFrame) onFirstFrame();
    });
  }
}

}  // namespace tessaranth
