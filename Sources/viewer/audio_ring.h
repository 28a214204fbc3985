#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "wire/bytes.h"

namespace tessaranth {

// The viewer's sound between the link and the speaker: incoming 16-bit PCM (mono or stereo) is
// converted at write time into interleaved stereo float pairs, so that a read is a copy. Reads
// give silence until a cushion of 40 ms has built up (again after every underrun); backlog over
// 250 ms is cut to the newest 60 ms after each write; when full, the oldest pair goes first. The
// storage is allocated once and never grows.
//
// Threads: write() on the link's queue, read() on the sound server's thread, configure() and
// clear() on the main queue; one mutex guards everything and is held for the whole of one call.
// read() allocates nothing.
class AudioRing {
 public:
  // `capacity` in samples (twice the frames it holds).
  explicit AudioRing(std::size_t capacity);

  // A new stream's rate (Hz) and incoming channel count (1 or 2): the ring primes again; what
  // it holds stays.
  void configure(int rate, int channels);
  // Empties the ring and primes again; rate and channels stay.
  void clear();

  // Interleaved signed 16-bit little-endian PCM of the configured channel count; a trailing
  // partial frame is ignored.
  void write(ByteView pcm);
  // Fills `frames` frames of interleaved stereo float (left, right).
  void read(float* interleaved, std::size_t frames);

  // Samples held and whether reads wait for the cushion, for tests.
  std::size_t count() const;
  bool priming() const;

 private:
  std::vector<float> buffer_;
  std::size_t readPos_ = 0;
  std::size_t count_ = 0;
  mutable std::mutex mutex_;
  int rate_ = 48000;
  int channels_ = 2;
  bool priming_ = true;
};

}  // namespace tessaranth
