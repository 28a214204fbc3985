/*
 * Checks the host's sound records and moves their samples through a shared ring to a PulseAudio
 * stream. Configurations are posted to the main queue, where the stream is opened or replaced,
 * while samples go straight into the ring from the caller's thread. When muted, samples are only
 * counted and no stream opens.
 */
#include "viewer/remote_audio.h"

#include <cstdlib>

#include "wire/byte_reader.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {
namespace {

std::string soundLine(int rate, int channels) {
  return "viewer: sound " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
         " channel(s)";
}

}  // namespace

std::shared_ptr<RemoteAudio> RemoteAudio::make(std::shared_ptr<Executor> main, std::string hostName,
                                               bool mute) {
  return std::make_shared<RemoteAudio>(Token{}, std::move(main), std::move(hostName), mute);
}

std::shared_ptr<RemoteAudio> RemoteAudio::make(std::shared_ptr<Executor> main,
                                               std::string hostName) {
  // Only the variable's presence counts, so a value of 0 mutes too.
  return make(std::move(main), std::move(hostName),
              std::getenv("TESSARANTH_VIEWER_MUTE") != nullptr);
}

// The clock is read through the member, since the parameter has been moved from; main_ is declared
// first and so is already set.
RemoteAudio::RemoteAudio(Token, std::shared_ptr<Executor> main, std::string hostName, bool mute)
    : main_(std::move(main)),
      // The host chose its name: shown by the sound settings, so kept to printable text.
      mediaName_("Sound from " + printable(hostName)),
      mute_(mute),
      ring_(std::make_shared<AudioRing>(kRingCapacity)),
      mutedSince_(main_->clock().now()) {}

void RemoteAudio::configure(ByteView payload) {
  if (payload.size() < 5) return;
  ByteReader reader(payload);
  const std::uint32_t rate = reader.u32();
  const std::uint8_t channels = reader.u8();
  if (rate < kMinRate || rate > kMaxRate || (channels != 1 && channels != 2)) return;
  // The weak reference lets a queued task do nothing once the object is gone, instead of keeping
  // it alive.
  main_->async([weak = weak_from_this(), rate, channels] {
    if (auto self = weak.lock()) self->start(static_cast<int>(rate), channels);
  });
}

void RemoteAudio::data(ByteView payload) {
  if (payload.size() <= kHeaderSize) return;
  if (!mute_) return ring_->write(payload.subspan(kHeaderSize));
  // For 48,000 Hz stereo, five seconds bring 960,000 bytes, logged as 192,000 bytes/s and 48,000
  // frames/s.
  mutedBytes_ += payload.size() - kHeaderSize;
  const MonoTime now = main_->clock().now();
  if (now - mutedSince_ < kMutedPeriod) return;
  // Fixed divisors, whatever time passed and whatever the channels: a rough figure.
  Log::info("viewer: sound arriving (muted): " + std::to_string(mutedBytes_ / 5) + " bytes/s, " +
            std::to_string(mutedBytes_ / 20) + " frames/s");
  mutedBytes_ = 0;
  mutedSince_ = now;
}

void RemoteAudio::stop() {
  main_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    // Without a stream the ring is left as it is.
    if (!self || !self->output_) return;
    self->output_.reset();
    self->ring_->clear();
  });
}

void RemoteAudio::start(int rate, int channels) {
  if (mute_) {
    Log::info(soundLine(rate, channels) + " (muted: TESSARANTH_VIEWER_MUTE)");
    return;
  }
  if (output_) {
    // A repeated configuration keeps the running stream, so playback is not interrupted.
    if (rate == rate_ && channels == channels_) return;
    output_.reset();
  }
  rate_ = rate;
  channels_ = channels;
  // The ring takes the new format before the stream that reads it opens.
  ring_->configure(rate, channels);
  auto opened = PulsePlayback::open(
      rate, mediaName_,
      [ring = ring_](float* interleaved, std::size_t frames) { ring->read(interleaved, frames); });
  if (auto* error = std::get_if<std::string>(&opened)) {
    Log::info("viewer: can't start sound: " + *error);
    // The output stays empty, so the next configuration tries again, even with the same values.
    return;
  }
  output_ = std::move(std::get<std::unique_ptr<PulsePlayback>>(opened));
  Log::info(soundLine(rate, channels));
}

}  // namespace tessaranth
