/*
 * Converts captured float sound to 16-bit stereo PCM and sends it as messages. captured() converts
 * and filters on the caller's thread, then posts the payload to queue_, where deliver() decides
 * whether it still goes out. The configuration message precedes the first data message.
 */
#include "stream/audio_stream.h"

#include <algorithm>
#include <cstdlib>

#include "wire/byte_writer.h"

namespace tessaranth {

// The stream must be owned by a shared_ptr: captured() relies on weak_from_this(), and without an
// owner each buffer would be dropped.
std::shared_ptr<AudioStream> AudioStream::make(std::shared_ptr<Executor> queue,
                                               PendingBytes pendingBytes, Send send) {
  return std::make_shared<AudioStream>(std::move(queue), std::move(pendingBytes), std::move(send));
}

AudioStream::AudioStream(std::shared_ptr<Executor> queue, PendingBytes pendingBytes, Send send)
    : queue_(std::move(queue)), pendingBytes_(std::move(pendingBytes)), send_(std::move(send)) {}

std::int16_t AudioStream::sampleS16(float value) {
  // The comparison is false for not-a-number, which thus gives full scale rather than undefined
  // behaviour in the conversion.
  if (!(value < 1.0f)) return 32767;
  // The scale is symmetric: -1.0 and below give -32767, and 0.5 gives 16383 because the conversion
  // truncates.
  return static_cast<std::int16_t>(std::max(value, -1.0f) * 32767.0f);
}

std::optional<AudioStream::Pcm> AudioStream::interleavedS16(const AudioBuffer& buffer) {
  const std::size_t stride = static_cast<std::size_t>(std::max(buffer.channels, 1));
  // Whole frames only: a short buffer is never read past its end.
  const std::size_t frames = buffer.samples.size() / stride;
  if (frames == 0) return std::nullopt;
  // Mono gives index 0, so both sides carry the same sample; with more than two channels only the
  // first two are used.
  const std::size_t right = std::min<std::size_t>(stride, 2) - 1;

  Pcm pcm;
  pcm.payload.resize(kHeaderSize + 4 * frames);
  std::uint8_t* out = pcm.payload.data() + kHeaderSize;
  const float* in = buffer.samples.data();
  int peak = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::int16_t l = sampleS16(in[i * stride]);
    const std::int16_t r = sampleS16(in[i * stride + right]);
    peak = std::max({peak, std::abs(int{l}), std::abs(int{r})});
    const auto ul = static_cast<std::uint16_t>(l);
    const auto ur = static_cast<std::uint16_t>(r);
    // Samples go out little-endian: -2 is 0xFFFE and becomes FE FF.
    out[0] = static_cast<std::uint8_t>(ul & 0xff);
    out[1] = static_cast<std::uint8_t>(ul >> 8);
    out[2] = static_cast<std::uint8_t>(ur & 0xff);
    out[3] = static_cast<std::uint8_t>(ur >> 8);
    out += 4;
  }
  pcm.peak = peak;
  return pcm;
}

Bytes AudioStream::configPayload() {
  ByteWriter writer(5);
  writer.u32(kSampleRate).u8(kChannels);
  return std::move(writer).take();
}

void AudioStream::captured(const AudioBuffer& buffer) {
  auto pcm = interleavedS16(buffer);
  // Quiet buffers stop here, before they cost the queue any work.
  if (!pcm || pcm->peak < kSilencePeak) return;
  // A weak reference, so a queued buffer does not keep a released stream alive.
  std::weak_ptr<AudioStream> weak = weak_from_this();
  queue_->async([weak, payload = std::move(pcm->payload), pts = buffer.ptsMicros]() mutable {
    if (auto self = weak.lock()) self->deliver(std::move(payload), pts);
  });
}

void AudioStream::deliver(Bytes payload, std::uint64_t ptsMicros) {
  if (!audio_ || stopped_) return;
  // With too much still unsent, the buffer is dropped rather than queued behind it. An empty
  // pendingBytes_ means no limit.
  if (pendingBytes_ && pendingBytes_() >= kBacklogLimit) return;
  if (!configured_) {
    configured_ = true;
    send_(MsgType::audioConfig, configPayload());
  }
  // The capture stamps each buffer with the monotonic clock in microseconds already.
  for (int i = 0; i < 8; ++i) {
    // Fills the header space interleavedS16() left in front, most significant byte first: 1000000
    // ends in 0F 42 40.
    payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ptsMicros >> (56 - 8 * i));
  }
  send_(MsgType::audioData, std::move(payload));
}

}  // namespace tessaranth
