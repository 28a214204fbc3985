#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/executor.h"
#include "platform/pulse_playback.h"
#include "viewer/audio_ring.h"
#include "wire/bytes.h"

namespace tessaranth {

// Plays the viewed host's sound: each AUDIO_CONFIG starts (or keeps) one PulseAudio stream at
// the host's rate, and each AUDIO_DATA's PCM goes into the audio ring, from which the sound
// server pulls as it plays (about 60 ms from arrival to the speaker, the ring's 40 ms cushion
// included). With TESSARANTH_VIEWER_MUTE set no stream is ever started: arriving sound is only
// counted, and said every 5 s.
//
// Queues: configure() and data() on the link's queue (any thread will do); the stream is
// started, replaced and stopped on the main queue; the sound server's thread only reads the
// ring, under its lock. The muted count belongs to data()'s caller and uses the main queue's
// clock.
class RemoteAudio : public std::enable_shared_from_this<RemoteAudio> {
 public:
  // One second of stereo at 48 kHz.
  static constexpr std::size_t kRingCapacity = 96'000;
  static constexpr std::uint32_t kMinRate = 8'000;
  static constexpr std::uint32_t kMaxRate = 192'000;
  // The field in front of the samples, skipped unread.
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr Duration kMutedPeriod = std::chrono::seconds(5);

  // The stream is named "Sound from " + `hostName`; `mute` counts sound instead of playing it.
  static std::shared_ptr<RemoteAudio> make(std::shared_ptr<Executor> main, std::string hostName,
                                           bool mute);
  // Muted when the environment holds TESSARANTH_VIEWER_MUTE.
  static std::shared_ptr<RemoteAudio> make(std::shared_ptr<Executor> main, std::string hostName);

  // An AUDIO_CONFIG payload: rate (32-bit, Hz), then the channel count. One too short, a rate
  // outside 8,000 to 192,000 Hz or a channel count other than 1 or 2 is ignored without a word.
  void configure(ByteView payload);
  // An AUDIO_DATA payload: 8 bytes skipped, then interleaved signed 16-bit little-endian PCM.
  // Payloads of 8 bytes or fewer are ignored.
  void data(ByteView payload);
  // The user turned sound off or the link ended: the stream stops and the ring empties; the
  // next accepted configuration starts again.
  void stop();

  const std::shared_ptr<AudioRing>& ring() const { return ring_; }

  // Use make(); public for std::make_shared.
  struct Token {};
  RemoteAudio(Token, std::shared_ptr<Executor> main, std::string hostName, bool mute);

 private:
  void start(int rate, int channels);

  const std::shared_ptr<Executor> main_;
  const std::string mediaName_;
  const bool mute_;
  const std::shared_ptr<AudioRing> ring_;

  // On the main queue.
  std::unique_ptr<PulsePlayback> output_;
  int rate_ = 48000;
  int channels_ = 2;

  // data()'s, while muted.
  std::uint64_t mutedBytes_ = 0;
  MonoTime mutedSince_;
};

}  // namespace tessaranth
