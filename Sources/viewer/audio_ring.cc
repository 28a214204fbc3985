/*
 * Buffers sound between a writer and a reader as stereo float pairs in a fixed circular store.
 * write() converts and appends at readPos_ + count_, dropping old pairs when there are too many;
 * read() takes pairs from readPos_ and falls back to silence while priming_ is set. count_ stays
 * even and within the capacity.
 */
#include "viewer/audio_ring.h"

#include <algorithm>

namespace tessaranth {
namespace {

constexpr float kScale = 1.0f / 32768.0f;

float sampleAt(ByteView pcm, std::size_t index) {
  // Going through 16 unsigned bits restores the sign: bytes 00 80 give 0x8000, then -32768 and
  // -1.0.
  const auto value = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(pcm[2 * index] | pcm[2 * index + 1] << 8));
  return static_cast<float>(value) * kScale;
}

}  // namespace

AudioRing::AudioRing(std::size_t capacity) : buffer_(capacity, 0.0f) {}

void AudioRing::configure(int rate, int channels) {
  std::lock_guard lock(mutex_);
  rate_ = rate;
  channels_ = channels;
  priming_ = true;
}

void AudioRing::clear() {
  std::lock_guard lock(mutex_);
  readPos_ = 0;
  count_ = 0;
  priming_ = true;
}

void AudioRing::write(ByteView pcm) {
  std::lock_guard lock(mutex_);
  const std::size_t capacity = buffer_.size();
  // A ring that cannot hold one pair takes nothing.
  if (capacity < 2 || channels_ < 1) return;
  const auto channels = static_cast<std::size_t>(channels_);
  // Two bytes per sample: 10 bytes of stereo make 2 frames, and the last 2 bytes are ignored.
  const std::size_t frames = pcm.size() / (channels * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const float left = sampleAt(pcm, i * channels);
    const float right = channels >= 2 ? sampleAt(pcm, i * channels + 1) : left;
    if (count_ + 2 > capacity) {
      readPos_ = (readPos_ + 2) % capacity;
      count_ -= 2;
    }
    const std::size_t at = (readPos_ + count_) % capacity;
    buffer_[at] = left;
    buffer_[(at + 1) % capacity] = right;
    count_ += 2;
  }
  // More than 250 ms waiting: keep the newest 60 ms.
  const auto rate = static_cast<std::size_t>(std::max(rate_, 0));
  // Counted in samples, two per frame: at 48000 Hz the limit is 24000 and 5760 are kept, which is
  // above the 3840 that read() waits for, so a cut does not undo a finished cushion.
  if (count_ > rate / 4 * 2) {
    const std::size_t keep = rate * 6 / 100 * 2;
    readPos_ = (readPos_ + (count_ - keep)) % capacity;
    count_ = keep;
  }
}

void AudioRing::read(float* interleaved, std::size_t frames) {
  if (frames < 1) return;
  std::lock_guard lock(mutex_);
  const std::size_t capacity = buffer_.size();
  if (priming_) {
    const auto cushion = static_cast<std::size_t>(std::max(rate_, 0)) / 25 * 2;
    // The capacity must be at least the cushion (3840 samples at 48000 Hz), or reads would stay
    // silent.
    if (count_ < cushion) {
      std::fill_n(interleaved, frames * 2, 0.0f);
      return;
    }
    priming_ = false;
  }
  std::size_t filled = 0;
  while (filled < frames && count_ >= 2) {
    interleaved[2 * filled] = buffer_[readPos_];
    interleaved[2 * filled + 1] = buffer_[(readPos_ + 1) % capacity];
    readPos_ = (readPos_ + 2) % capacity;
    count_ -= 2;
    ++filled;
  }
  if (filled < frames) {
    // Ran dry: silence for the rest, and wait for the cushion again.
    priming_ = true;
    std::fill_n(interleaved + filled * 2, (frames - filled) * 2, 0.0f);
  }
}

std::size_t AudioRing::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool AudioRing::priming() const {
  std::lock_guard lock(mutex_);
  return priming_;
}

}  // namespace tessaranth
