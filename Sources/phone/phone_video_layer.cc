/*
 * Decodes the phone's compressed samples on one queue and hands the resulting pictures to a feed
 * for the sink. Callers touch only a small state under the mutex (generation, waiting count,
 * failure) and post the rest, so they never wait for a decode; the decoder and the feed are used
 * on the queue alone. A flush moves the generation on, which makes samples posted before it drop
 * out when their turn comes. An error discards the decoder, and samples are then dropped until a
 * flush clears it.
 */
#include "phone/phone_video_layer.h"

#include <cerrno>
#include <mutex>
#include <optional>

#include "base/serial_queue.h"
#include "platform/picture_feed.h"
#include "platform/video_decoder.h"

namespace tessaranth {
namespace {

// The codec whose sets these are: an H.264 stream's first set is its sequence set (type 7),
// an HEVC stream's its video set (type 32).
std::optional<CompressionCodec> codecOf(const std::vector<std::vector<std::uint8_t>>& sets) {
  // For example 0x67 & 0x1F is 7, and 0x40 >> 1 is 32. A byte of HEVC type 32 has 0 or 1 in its
  // low five bits, so the H.264 test cannot claim it.
  if (sets.empty() || sets[0].empty()) return std::nullopt;
  if ((sets[0][0] & 0x1F) == 7) return CompressionCodec::h264;
  if (((sets[0][0] >> 1) & 0x3F) == 32) return CompressionCodec::hevc;
  return std::nullopt;
}

class DecodingLayer final : public PhoneVideoLayer,
                            public std::enable_shared_from_this<DecodingLayer> {
 public:
  explicit DecodingLayer(std::shared_ptr<Executor> queue) : queue_(std::move(queue)) {}

  void enqueue(CompressedSample sample) override {
    std::uint64_t generation;
    {
      // The generation is read and the sample counted under one lock, so a flush covers both or
      // neither.
      std::lock_guard lock(mutex_);
      generation = generation_;
      ++waiting_;
    }
    queue_->async([weak = weak_from_this(), generation, sample = std::move(sample)] {
      if (auto self = weak.lock()) self->decode(generation, sample);
    });
  }

  Status status() const override {
    std::lock_guard lock(mutex_);
    Status status;
    status.failed = failed_;
    // Eight waiting samples are still fine; the ninth gives "behind by 9 frames". A failure's text
    // wins when both hold.
    status.needsFlush = waiting_ > kMostWaiting;
    if (failed_) {
      status.error = error_;
    } else if (status.needsFlush) {
      status.error = "behind by " + std::to_string(waiting_) + " frames";
    }
    return status;
  }

  void flush(bool removeImage) override {
    {
      std::lock_guard lock(mutex_);
      // Samples of the old generation return before they decrement the count, so setting it to 0
      // here cannot make it wrap below zero.
      ++generation_;
      waiting_ = 0;
      failed_ = false;
      error_.clear();
    }
    queue_->async([weak = weak_from_this(), removeImage] {
      auto self = weak.lock();
      if (!self) return;
      if (self->decoder_) self->decoder_->flush();
      if (removeImage) self->feed_.clear();
    });
  }

  void setSink(std::shared_ptr<PictureSink> sink) override {
    queue_->async([weak = weak_from_this(), sink = std::move(sink)]() mutable {
      if (auto self = weak.lock()) self->feed_.setSink(std::move(sink));
    });
  }

  void sinkResized() override {
    queue_->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->feed_.refresh();
    });
  }

 private:
  // On the queue.
  void decode(std::uint64_t generation, const CompressedSample& sample) {
    {
      std::lock_guard lock(mutex_);
      // Flushed since it was queued.
      if (generation != generation_) return;
      // Lowered before decoding, so the sample being decoded does not count as waiting.
      --waiting_;
      if (failed_) return;
    }
    // A sample without sets of a known codec: "invalid argument" (AVERROR(EINVAL)).
    if (!sample.parameterSets) return fail(VideoDecoder::Error::of(-EINVAL).text);
    // The same sets always come with the same codec.
    if (!decoder_ || decoder_->format().parameterSets != *sample.parameterSets) {
      decoder_.reset();
      VideoFormat format;
      format.parameterSets = *sample.parameterSets;
      const auto codec = codecOf(format.parameterSets);
      if (!codec) return fail(VideoDecoder::Error::of(-EINVAL).text);
      format.codec = *codec;
      VideoDecoder::Options options;
      options.maxPixels = kMaxPixels;
      options.logPrefix = "phone: ";
      auto opened = VideoDecoder::open(format, options);
      if (auto* error = std::get_if<VideoDecoder::Error>(&opened)) return fail(error->text);
      decoder_ = std::move(std::get<std::unique_ptr<VideoDecoder>>(opened));
    }
    auto result = decoder_->decode(sample);
    if (auto* error = std::get_if<VideoDecoder::Error>(&result)) return fail(error->text);
    if (auto* frame = std::get_if<DecodedFrame>(&result)) feed_.show(std::move(*frame));
  }

  // Takes the mutex itself, so it must be called without it held; decode() closes its locked block
  // first.
  void fail(std::string text) {
    // A decoder that failed is not fed again: the next key frame gets a fresh one.
    decoder_.reset();
    std::lock_guard lock(mutex_);
    failed_ = true;
    error_ = std::move(text);
  }

  const std::shared_ptr<Executor> queue_;

  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::size_t waiting_ = 0;
  bool failed_ = false;
  std::string error_;

  // On the queue.
  std::unique_ptr<VideoDecoder> decoder_;
  PictureFeed feed_;
};

}  // namespace

std::shared_ptr<PhoneVideoLayer> PhoneVideoLayer::make(std::shared_ptr<Executor> queue) {
  if (!queue) queue = SerialQueue::make("tessaranth.phone-decode");
  // The layer must be owned by a shared_ptr: otherwise weak_from_this() is empty and posted work
  // does nothing.
  return std::make_shared<DecodingLayer>(std::move(queue));
}

}  // namespace tessaranth
