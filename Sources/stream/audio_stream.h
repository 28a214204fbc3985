#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/executor.h"
#include "stream/audio_capture.h"
#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth {

// Sends the computer's sound to the peer: each captured float buffer becomes interleaved signed
// 16-bit stereo (little-endian, the one exception to the wire's byte order), silent buffers are
// dropped, and so is everything while the link holds a backlog, so that sound never adds to a
// video queue. AUDIO_CONFIG (48 kHz, 2 channels) goes once per capture start, before the first
// AUDIO_DATA. Nothing is buffered: a dropped buffer is lost.
//
// Two threads: captured() runs on the capture's audio thread and does the conversion and the
// silence test there; everything else runs on the pipeline's queue (the session's queue),
// reached by one hop per buffer that holds the stream weakly.
//
// How the pipeline owns it:
//   - create it with the session's queue and the wiring's `pendingBytes` and `send`;
//   - set the capturer's onAudio to call captured() (holding the stream weakly);
//   - setAudio(settings.audio) whenever the settings are applied;
//   - captureStarted() on the queue each time a capture (re)start succeeds, so that the
//     configuration is announced again;
//   - stop() from the pipeline's stop(): later buffers, also those already on their way, are
//     dropped.
class AudioStream : public std::enable_shared_from_this<AudioStream> {
 public:
  using Send = std::function<void(MsgType, Bytes)>;
  using PendingBytes = std::function<std::size_t()>;

  static constexpr std::uint32_t kSampleRate = 48000;
  static constexpr std::uint8_t kChannels = 2;
  // The loudest sample of a buffer below this is silence.
  static constexpr int kSilencePeak = 4;
  // A transport backlog of this many bytes or more drops sound.
  static constexpr std::size_t kBacklogLimit = 2'000'000;
  // The time stamp in front of the samples.
  static constexpr std::size_t kHeaderSize = 8;

  static std::shared_ptr<AudioStream> make(std::shared_ptr<Executor> queue,
                                           PendingBytes pendingBytes, Send send);
  AudioStream(std::shared_ptr<Executor> queue, PendingBytes pendingBytes, Send send);

  // On the capture's audio thread.
  void captured(const AudioBuffer& buffer);

  // On the queue.
  void setAudio(bool on) { audio_ = on; }
  void captureStarted() { configured_ = false; }
  void stop() { stopped_ = true; }

  // One buffer as 16-bit PCM: `payload` holds kHeaderSize bytes for the time stamp, then four
  // bytes per frame (left, right, each little-endian); `peak` is the largest magnitude.
  struct Pcm {
    Bytes payload;
    int peak = 0;
  };
  // Mono is doubled to both sides and channels past the second are left out. Nothing for a
  // buffer without a whole frame.
  static std::optional<Pcm> interleavedS16(const AudioBuffer& buffer);
  // One float sample as the peer plays it: -1.0 and below give -32767, 1.0 and above (and
  // not-a-number) 32767, truncated toward zero in between.
  static std::int16_t sampleS16(float value);

  static Bytes configPayload();

 private:
  void deliver(Bytes payload, std::uint64_t ptsMicros);

  std::shared_ptr<Executor> queue_;
  PendingBytes pendingBytes_;
  Send send_;
  // The queue's state.
  bool audio_ = false;
  bool configured_ = false;
  bool stopped_ = false;
};

}  // namespace tessaranth
