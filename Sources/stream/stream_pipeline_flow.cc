// The run side of the stream pipeline: pictures in, admission, quality levels, encoder output,
// acknowledgements, key-frame requests and congestion.
#include <algorithm>
#include <chrono>

#include "stream/stream_pipeline.h"
#include "wire/log.h"

namespace tessaranth {
namespace {

// Bounds the pictures that await output. dropped() does not remove its picture's entry, so without
// a limit these would pile up.
constexpr std::size_t kMaxSubmitted = 32;
constexpr int kFailuresBeforeReplan = 4;

}  // namespace

void StreamPipeline::captured(const CaptureSource::Frame& frame) {
  // No encoder is set while one is being opened, so pictures arriving then are passed over.
  if (stopped_ || !encoder_ || !frame.pixelBuffer) return;
  // A picture from before a re-plan.
  if (frame.pixelBuffer->width() != encoder_->width() ||
      frame.pixelBuffer->height() != encoder_->height()) {
    return;
  }
  latest_ = frame.pixelBuffer;
  latestExtent_ = frame.extent;
  if (frame.arrivedAt > 0) {
    latestTiming_ =
        Timing{frame.displayedAt, frame.arrivedAt, std::max(frame.readyAt, frame.arrivedAt)};
  } else {
    // Cleared so that an earlier picture's times are not recorded for this one.
    latestTiming_.reset();
  }
  // Changes add up while a picture waits unsent: 0.3 waiting and 0.2 new make 0.5, enough for the
  // quick level in pump() though neither is alone.
  latestChange_ = latestDirty_ ? std::min(latestChange_ + frame.changed, 1.0) : frame.changed;
  const auto& view = controls_.view();
  const Rect shown = view ? RegionPlanner::clamp(view->rect) : frame.extent;
  const bool inside = sentExtent_.insetBy(-0.002).contains(shown);
  // Movement counts only if what is shown lies, within a small tolerance, inside what was last
  // encoded; otherwise the viewer would see areas it has no picture of yet.
  latestMoved_ = (frame.moved && inside) || (latestDirty_ && latestMoved_);
  latestDirty_ = true;
  refines_ = 0;
  pump();
}

// The one way into the encoder. When it returns early the picture stays dirty, so the next
// picture, output or acknowledgement tries again.
void StreamPipeline::pump() {
  if (!latestDirty_ || !latest_ || !encoder_ || !controls_.settings().video) return;
  const std::int64_t pending =
      wiring_.pendingBytes ? static_cast<std::int64_t>(wiring_.pendingBytes()) : 0;
  // At 20 Mbit/s the congestion limit below is 750 kB; at 8 Mbit/s the share is 300 kB, so the 400
  // kB floor applies.
  if (!flow_.canSend(encoding_, pending, cappedFps(), rate_.bitrate())) {
    // More than 0.3 s of the current rate (at least 400 kB) waiting in the transport.
    if (pending > std::max<std::int64_t>(400'000, (rate_.bitrate() / 8) * 3 / 10)) congestion();
    return;
  }
  latestDirty_ = false;
  ++encoding_;
  const double t0 = now();

  using Quality = FrameEncoder::Quality;
  const bool smooth = encoder_->smooth();
  Quality level;
  // A change of 0.6 without movement goes out quick and leaves a debt, which rules out a second
  // quick frame until it is paid. New pictures within 0.15 s are normal, later ones sharp. If the
  // screen rests, the first refinement pays with a sharp frame and the second is sharpest.
  if (smooth && refines_ == 0 && !owesSharpen_ &&
      (forceKey_ || (latestChange_ >= 0.45 && !latestMoved_))) {
    level = Quality::quick;  // a coarse frame now, a sharper one owed
  } else if (smooth && latestMoved_) {
    level = Quality::sharp;
  } else if (owesSharpen_) {
    level = refines_ > 0 || t0 - quickAt_ > 0.15 ? Quality::sharp : Quality::normal;
  } else {
    level = refines_ == 2 ? Quality::sharpest : Quality::normal;
  }

  const auto pts = encoder_->encode(latest_, forceKey_, level);
  if (pts) {
    const double t1 = now();
    // Kept by timestamp because latestExtent_ may belong to a newer picture when the output
    // arrives.
    submitted_[*pts] = Submitted{latestExtent_, t1};
    if (submitted_.size() > kMaxSubmitted) submitted_.erase(submitted_.begin());
    if (latestTiming_) {
      const Timing& timing = *latestTiming_;
      if (timing.displayed > 0 && timing.arrived >= timing.displayed) {
        stages_.capture.record(timing.arrived - timing.displayed);
      }
      stages_.crop.record(timing.ready - timing.arrived);
      stages_.wait.record(t1 - timing.ready);
    }
  }
  // A refinement encodes the same picture again and must not count its capture times twice.
  latestTiming_.reset();
  if (level == Quality::quick) {
    owesSharpen_ = true;
    quickAt_ = t0;
  } else if (level == Quality::sharp) {
    owesSharpen_ = false;
  }
  forceKey_ = false;
  latestChange_ = 0;
  latestMoved_ = false;
  scheduleRefine();
}

void StreamPipeline::encoded(const EncodedFrame& frame, int generation) {
  // A re-plan or stop raises generation_, which shuts out the old encoder's output. The encoder
  // check covers dropped(), which lets the encoder go without raising it.
  if (generation != generation_ || !encoder_) return;
  const double t = now();
  Rect extent = latestExtent_;
  if (auto it = submitted_.find(frame.ptsMicros); it != submitted_.end()) {
    extent = it->second.extent;
    stages_.encode.record(t - it->second.at);
    submitted_.erase(it);
  }
  sentExtent_ = extent;
  encoding_ = std::max(encoding_ - 1, 0);
  consecutiveDrops_ = 0;
  auto output = messages_.build(frame, encoder_->codec(), encoder_->width(), encoder_->height(),
                                controls_.regionClient(), native_, extent);
  // The configuration goes ahead of the frame that needs it.
  if (output.config && wiring_.send) wiring_.send(MsgType::videoConfig, std::move(*output.config));
  if (frame.isKey) lastKeyAt_ = t;
  const auto bytes = static_cast<std::int64_t>(frame.data.size());
  flow_.sent(output.id, t, bytes);
  if (wiring_.send) wiring_.send(MsgType::videoFrame, std::move(output.frame));
  ++statFrames_;
  statBytes_ += bytes;
  // A picture that came during the encode goes in now, not at the next picture or
  // acknowledgement: the encoder has no time to lose when its pictures take a frame interval.
  pump();
}

void StreamPipeline::dropped(int generation, bool failed) {
  if (generation != generation_) return;
  encoding_ = std::max(encoding_ - 1, 0);
  if (latest_) latestDirty_ = true;
  // A drop without failure just offers the latest picture again, with no key frame and no strike.
  if (!failed) {
    pump();
    return;
  }
  forceKey_ = true;
  // Failures one to three retry with a key frame; the fourth lets the encoder go and plans again
  // after half a second. Any output in between resets the count.
  if (++consecutiveDrops_ < kFailuresBeforeReplan) {
    pump();
    return;
  }
  consecutiveDrops_ = 0;
  rate_.encoderFailure();
  dropEncoder();
  std::weak_ptr<StreamPipeline> weak = weak_from_this();
  q_->after(seconds(0.5), [weak] {
    if (auto self = weak.lock()) self->reconfigure();
  });
}

void StreamPipeline::ack(std::uint32_t frameId) {
  const auto acked = flow_.ack(frameId, now());
  if (!acked) return;
  // Delay beyond the best round trip is taken as queuing. The allowance is half the frame's
  // sending time plus 60 ms: 50 kB at 4 Mbit/s takes 0.1 s, so 0.11 s is allowed. Three late
  // frames in a row mean congestion.
  const double queuing = acked->sample - flow_.minRtt();
  const double allowance =
      double(acked->bytes) / double(std::max<std::int64_t>(rate_.bitrate(), 1)) * 8 * 0.5 + 0.06;
  int& strikes = rate_.queuingStrikes();
  if (queuing > allowance) {
    if (++strikes >= 3) congestion();
  } else {
    strikes = 0;
  }
  pump();
}

void StreamPipeline::requestKeyframe() {
  // With a smoothed round trip of 0.2 s key frames stay 0.3 s apart; at 0.05 s the 0.15 s floor
  // holds. Requests inside the gap share one deferred retry.
  const double gap = std::max(1.5 * flow_.srtt(), 0.15);
  const double elapsed = now() - lastKeyAt_;
  if (elapsed < gap) {
    if (keyRequestDeferred_) return;
    keyRequestDeferred_ = true;
    std::weak_ptr<StreamPipeline> weak = weak_from_this();
    // Rounded up past the gap, so the retry never finds itself a hair early and defers again.
    const auto wait =
        std::chrono::ceil<std::chrono::microseconds>(std::chrono::duration<double>(gap - elapsed)) +
        std::chrono::microseconds(1);
    q_->after(wait, [weak, askedAt = lastKeyAt_] {
      auto self = weak.lock();
      if (!self || self->stopped_) return;
      self->keyRequestDeferred_ = false;
      // A key frame went out meanwhile: the request is answered.
      if (self->lastKeyAt_ == askedAt) self->requestKeyframe();
    });
    return;
  }
  forceKey_ = true;
  // Sends the last picture again, since a still screen may bring no new one. With none yet,
  // forceKey_ waits for the first.
  if (latest_) latestDirty_ = true;
  pump();
}

void StreamPipeline::congestion() {
  if (rate_.congestion(now()).bitrate) tellEncoder();
}

void StreamPipeline::tellEncoder() {
  // Without an encoder nothing is lost: encoderOpened() calls this again once one is there.
  if (encoder_ && encoder_->bitrate() != rate_.bitrate()) encoder_->setBitrate(rate_.bitrate());
}

}  // namespace tessaranth
