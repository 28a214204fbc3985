/*
 * Carries configuration and frame payloads from the caller's thread onto one serial queue, where
 * they become a decoder and then pictures in a feed. takeConfig() sets the format and opens or
 * keeps the decoder; decode() needs both, and drops frames until a key frame clears awaitingKey_.
 * Each decoded picture passes through show(), which feeds the sink, samples the latency and
 * publishes statistics when a period is over. A sample that cannot be built, a failed decode or an
 * oversized picture sets awaitingKey_ again and asks for a key frame. After construction the
 * mutable state is touched only inside posted work, so it needs no lock.
 */
#include "viewer/remote_video.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/serial_queue.h"
#include "stream/annex_b.h"
#include "wire/byte_reader.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {
namespace {

// Codec byte, then width and height of four bytes each: 1 + 4 + 4.
constexpr std::size_t kConfigHeader = 9;
// Frame id, flags byte, capture time: 4 + 1 + 8.
constexpr std::size_t kFrameHeader = 13;

// Writes the length as four bytes, highest first: a unit of 300 bytes starts with 00 00 01 2C.
void appendLengthPrefixed(Bytes& out, const Bytes& unit) {
  const auto length = static_cast<std::uint32_t>(unit.size());
  out.push_back(static_cast<std::uint8_t>(length >> 24));
  out.push_back(static_cast<std::uint8_t>(length >> 16));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), unit.begin(), unit.end());
}

// A host's name in the decoder's log lines: enough to tell hosts apart.
constexpr std::size_t kLogNameMax = 64;

double millis(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

std::shared_ptr<RemoteVideo> RemoteVideo::make(std::shared_ptr<Executor> main,
                                               std::shared_ptr<Executor> queue,
                                               std::shared_ptr<VideoDecoding> decoding,
                                               UptimeMicros uptime) {
  return std::make_shared<RemoteVideo>(Token{}, std::move(main), std::move(queue),
                                       std::move(decoding), std::move(uptime));
}

std::shared_ptr<RemoteVideo> RemoteVideo::make(std::shared_ptr<Executor> main) {
  return make(std::move(main),
              SerialQueue::make("tessaranth.viewer.video", Clock::system(),
                                SerialQueue::Threading::dedicatedThread),
              VideoDecoding::system());
}

// queue_ is declared before statSince_, so it is already set when its clock is read. The parameter
// has been moved from by then, hence the member; a null queue fails here.
RemoteVideo::RemoteVideo(Token, std::shared_ptr<Executor> main, std::shared_ptr<Executor> queue,
                         std::shared_ptr<VideoDecoding> decoding, UptimeMicros uptime)
    : main_(std::move(main)),
      queue_(std::move(queue)),
      decoding_(std::move(decoding)),
      uptime_(std::move(uptime)),
      statSince_(queue_->clock().now()) {}

// The queued work holds only a weak reference, so work that outlives the object does nothing, and
// pending work does not keep it alive. The object must be owned by a shared_ptr for this to work.
void RemoteVideo::post(std::function<void(RemoteVideo&)> work) {
  queue_->async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void RemoteVideo::setRequestKeyframe(std::function<void()> request) {
  post([request = std::move(request)](RemoteVideo& self) { self.requestKeyframe_ = request; });
}

void RemoteVideo::setOnSize(std::function<void(ScreenSize)> onSize) {
  post([onSize = std::move(onSize)](RemoteVideo& self) { self.onSize_ = onSize; });
}

void RemoteVideo::setOnStats(std::function<void(const Stats&)> onStats) {
  post([onStats = std::move(onStats)](RemoteVideo& self) { self.onStats_ = onStats; });
}

void RemoteVideo::setHostOffset(std::function<std::int64_t()> hostOffset) {
  post([hostOffset = std::move(hostOffset)](RemoteVideo& self) { self.hostOffset_ = hostOffset; });
}

void RemoteVideo::setSink(std::shared_ptr<PictureSink> sink) {
  post(
      [sink = std::move(sink)](RemoteVideo& self) mutable { self.feed_.setSink(std::move(sink)); });
}

void RemoteVideo::sinkResized() {
  post([](RemoteVideo& self) { self.feed_.refresh(); });
}

void RemoteVideo::configure(ByteView payload) {
  if (payload.size() < kConfigHeader) return;
  ByteReader reader(payload);
  const auto codec = videoCodecFromRaw(reader.u8());
  const std::uint32_t width = reader.u32();
  const std::uint32_t height = reader.u32();
  if (!codec || width == 0 || height == 0) return;
  // Widened before multiplying: 65536 x 65536 in 32 bits would wrap to 0 and pass the limit.
  if (static_cast<std::uint64_t>(width) * height > static_cast<std::uint64_t>(kMaxPixels)) return;
  const ByteView sets = reader.rest();
  // Both sides are at least 1 and their product is within kMaxPixels, so each fits an int. The
  // sets are copied because the payload is only a view, whose bytes may be gone when the work
  // runs.
  post([codec = *codec, width, height, sets = Bytes(sets.begin(), sets.end())](RemoteVideo& self) {
    self.takeConfig(codec, static_cast<int>(width), static_cast<int>(height), sets);
  });
}

void RemoteVideo::frame(ByteView payload) { frame(Bytes(payload.begin(), payload.end())); }

void RemoteVideo::frame(Bytes payload) {
  post([payload = std::move(payload)](RemoteVideo& self) { self.decode(payload); });
}

void RemoteVideo::setEnabled(bool on) {
  post([on](RemoteVideo& self) {
    if (on == self.enabled_) return;
    self.enabled_ = on;
    if (!on) return;
    // Frames were skipped while off, so the decoder lacks the pictures that later frames refer to.
    self.awaitingKey_ = true;
    self.requestKeyframeNow(self.queue_->clock().now());
  });
}

void RemoteVideo::tick() {
  post([](RemoteVideo& self) {
    const MonoTime now = self.queue_->clock().now();
    // While frames flow, show() publishes after 1 s, so a tick at 1.2 s finds a period only 0.2 s
    // old and stays quiet.
    if (now - self.statSince_ >= kTickPeriod) self.publishStats(now);
  });
}

void RemoteVideo::reset() {
  post([](RemoteVideo& self) {
    // With the format gone, the same configuration sent again no longer counts as a repeat in
    // takeConfig(), and opens a new decoder.
    self.format_.reset();
    self.awaitingKey_ = true;
    self.decoder_.reset();
    self.pendingSets_.clear();
  });
}

void RemoteVideo::takeConfig(VideoCodec codec, int width, int height, const Bytes& parameterSets) {
  const bool hevc = codec == VideoCodec::hevc;
  std::vector<Bytes> sets = AnnexB::parameterSets(parameterSets, hevc);
  // Sets that make no format leave everything as it was (the helper says why).
  auto format = AnnexB::format(codec, sets);
  if (!format) return;
  // A repeated configuration changes nothing and says nothing.
  if (format_ && *format_ == *format) return;
  codec_ = codec;
  size_ = {width, height};
  format_ = std::move(format);
  Log::info("viewer: video " + std::string(displayName(codec)) + " " + std::to_string(width) + "x" +
            std::to_string(height));
  if (decoder_ && decoderCodec_ == codec) {
    // Replaced, not added to: of two configurations before a key frame, only the later one's sets
    // are sent.
    pendingSets_.clear();
    for (const Bytes& set : sets) appendLengthPrefixed(pendingSets_, set);
  } else {
    decoder_.reset();
    openDecoder();
  }
  // No request goes out here. If the next frame is not a key frame, decode() drops it and asks.
  awaitingKey_ = true;
}

void RemoteVideo::setLogName(const std::string& hostName) {
  std::string prefix = "viewer: " + printable(hostName, kLogNameMax) + ": ";
  // Read only by openDecoder(), so a decoder already running keeps the prefix it was opened with.
  post([prefix = std::move(prefix)](RemoteVideo& self) { self.logPrefix_ = prefix; });
}

void RemoteVideo::openDecoder() {
  // The old decoder is released before the new one opens. Pending sets go too, since the new
  // decoder is opened from the whole format.
  decoder_.reset();
  pendingSets_.clear();
  if (!format_) return;
  VideoDecoder::Options options;
  options.maxPixels = kMaxPixels;
  options.hardwareFirst = true;
  options.logPrefix = logPrefix_;
  VideoDecoding::Opened opened = decoding_->open(*format_, options);
  for (const auto& failed : opened.failed) {
    Log::info(std::string("viewer: decoder ") +
              (failed.backend == VideoDecoder::Backend::vaapi ? "hardware" : "software") +
              " failed (" + std::to_string(failed.error.code) + ")");
  }
  // May be null when no backend opened; decode() then drops frames without a request.
  decoder_ = std::move(opened.decoder);
  decoderCodec_ = codec_;
}

void RemoteVideo::decode(const Bytes& payload) {
  if (payload.size() < kFrameHeader) return;
  ByteReader reader(payload);
  reader.u32();  // the frame id: the session acknowledges it
  const bool key = (reader.u8() & 1) != 0;
  const std::uint64_t capture = reader.uint(8);
  // Beyond a signed 64-bit count of microseconds: no clock of a host says that.
  if (capture > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
  const ByteView accessUnit = reader.rest();

  const MonoTime now = queue_->clock().now();
  // Tested before enabled_, so a viewer without a format asks even while switched off.
  if (!format_) return requestKeyframeIfDue(now);
  if (!enabled_ || !decoder_) return;
  if (awaitingKey_) {
    if (!key) return requestKeyframeIfDue(now);
    // Cleared before decoding; each failure below sets it again.
    awaitingKey_ = false;
  }

  Bytes data = AnnexB::lengthPrefixed(accessUnit, codec_ == VideoCodec::hevc);
  // An empty key frame leaves the sets pending for the next one.
  if (key && !data.empty() && !pendingSets_.empty()) {
    data.insert(data.begin(), pendingSets_.begin(), pendingSets_.end());
    pendingSets_.clear();
  }
  auto sample = AnnexB::sample(std::move(data), *format_, capture, key);
  if (!sample) {
    awaitingKey_ = true;
    return requestKeyframeIfDue(now);
  }

  const MonoTime start = queue_->clock().now();
  VideoDecoder::Result result = decoder_->decode(*sample);
  const MonoTime end = queue_->clock().now();
  if (auto* error = std::get_if<VideoDecoder::Error>(&result)) {
    Log::info("viewer: decode failed (" + std::to_string(error->code) +
              "); asking for a key frame");
    // A decoder that failed is not fed again: a new one starts from the format's sets.
    openDecoder();
    awaitingKey_ = true;
    return requestKeyframeNow(end);
  }
  // Neither an error nor a picture: unlike after an error, the decoder is kept.
  auto* picture = std::get_if<DecodedFrame>(&result);
  if (!picture) {
    Log::info("viewer: decode failed (0); asking for a key frame");
    awaitingKey_ = true;
    return requestKeyframeNow(end);
  }
  // The stream's own size counts here, which may differ from the one configure() checked.
  if (static_cast<std::int64_t>(picture->width()) * picture->height() > kMaxPixels) {
    awaitingKey_ = true;
    // Throttled, because a key frame asked for at once may be just as large and would bring on the
    // next request.
    return requestKeyframeIfDue(end);
  }
  decodeTimes_.push_back(millis(end - start));
  show(std::move(*picture), capture);
}

void RemoteVideo::show(DecodedFrame picture, std::uint64_t captureMicros) {
  const ScreenSize size{picture.width(), picture.height()};
  feed_.show(std::move(picture));
  // Measured after the feed has taken the picture, so the hand-off is part of the latency.
  recordLatency(captureMicros);
  ++statFrames_;
  ++shown_;
  if (!(size == lastSize_)) {
    lastSize_ = size;
    // The callback is copied on this queue, since onSize_ must not be read from the main queue.
    main_->async([onSize = onSize_, size] {
      if (onSize) onSize(size);
    });
  }
  const MonoTime now = queue_->clock().now();
  if (now - statSince_ >= kStatsPeriod) publishStats(now);
}

void RemoteVideo::recordLatency(std::uint64_t captureMicros) {
  // Signed microseconds, checked at each step: the offset comes from the host's clock.
  const std::uint64_t uptime = uptime_();
  if (uptime > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
  const std::int64_t offset = hostOffset_ ? hostOffset_() : 0;
  std::int64_t hostNow = 0;
  std::int64_t micros = 0;
  // With uptime 5,000,000, offset 2,000,000 and capture 6,960,000, the host's clock reads
  // 7,000,000 and the latency is 40,000 microseconds, or 40 ms.
  if (__builtin_add_overflow(static_cast<std::int64_t>(uptime), offset, &hostNow)) return;
  if (__builtin_sub_overflow(hostNow, static_cast<std::int64_t>(captureMicros), &micros)) return;
  const double latency = static_cast<double>(micros) / 1000.0;
  if (latency <= kLatencyFloorMs || latency >= kLatencyCeilingMs) return;
  // A small negative value comes from an inexact offset: -3 ms counts as 0, while -60 ms was
  // dropped above.
  latencies_.push_back(std::max(latency, 0.0));
}

void RemoteVideo::requestKeyframeIfDue(MonoTime now) {
  // The first request passes. After one at 0 ms, a frame at 500 ms is still held back and one at
  // 501 ms asks again.
  if (lastKeyRequest_ && now - *lastKeyRequest_ <= kKeyRequestInterval) return;
  requestKeyframeNow(now);
}

void RemoteVideo::requestKeyframeNow(MonoTime now) {
  // Stamped for immediate requests too, so they also hold back the throttled ones that follow.
  lastKeyRequest_ = now;
  if (requestKeyframe_) requestKeyframe_();
}

void RemoteVideo::publishStats(MonoTime now) {
  Stats stats;
  const double elapsed = toSeconds(now - statSince_);
  // 61 frames in 1.02 s give 59.8, shown as 60.
  stats.fps = elapsed > 0 ? static_cast<int>(std::lround(statFrames_ / elapsed)) : 0;
  if (!latencies_.empty()) {
    std::vector<double> sorted = latencies_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t count = sorted.size();
    // With 40 samples the median is index 20, the upper of the middle two, and the 95th percentile
    // index 38. Without samples both stay 0.
    stats.latencyMs = static_cast<int>(std::lround(sorted[count / 2]));
    stats.p95Ms = static_cast<int>(std::lround(sorted[std::min(count * 95 / 100, count - 1)]));
  }
  if (!decodeTimes_.empty()) {
    stats.decodeMs = std::accumulate(decodeTimes_.begin(), decodeTimes_.end(), 0.0) /
                     static_cast<double>(decodeTimes_.size());
  }
  stats.width = lastSize_.width;
  stats.height = lastSize_.height;
  stats.codec = std::string(displayName(codec_));
  if (decoder_) stats.decoder = VideoDecoder::backendName(decoder_->backend());
  // Samples, frame count and start time are reset together, so the next period counts only its own
  // frames.
  latencies_.clear();
  decodeTimes_.clear();
  statFrames_ = 0;
  statSince_ = now;
  main_->async([onStats = onStats_, stats = std::move(stats)] {
    if (onStats) onStats(stats);
  });
}

}  // namespace tessaranth
