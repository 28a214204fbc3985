#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace tessaranth {

// Plays sound pulled from its owner through PulseAudio's asynchronous API: one playback stream
// of interleaved stereo float32 at the stream's rate, on a threaded main loop of its own. The
// server asks for data and the write callback asks the owner for exactly that much, so sound
// stays in the owner's ring until the last moment: a 20 ms target buffer refilled in steps of
// 5 ms, no pre-buffering by the server (the owner's ring primes itself), the latency adjusted
// by the server to fit. The application is named "Vembarlow", the stream by its media name.
//
// Threads: open() and the destructor on the owner's queue (they wait for the server, up to
// kConnectTimeoutMicros); the pull runs on PulseAudio's thread with its loop locked, so it must
// neither block on another queue nor allocate.
class PulsePlayback {
 public:
  // Fills `frames` frames of interleaved stereo float.
  using Pull = std::function<void(float* interleaved, std::size_t frames)>;

  static constexpr unsigned kTargetMicros = 20'000;
  static constexpr unsigned kRequestMicros = 5'000;
  static constexpr unsigned long long kConnectTimeoutMicros = 5'000'000;

  // A playing stream at `rate` Hz named `mediaName`, or the server's error text (pa_strerror)
  // when there is no server or it refuses the stream.
  static std::variant<std::unique_ptr<PulsePlayback>, std::string> open(
      int rate, const std::string& mediaName, Pull pull);
  // Stops the stream and the loop's thread; no pull runs afterwards.
  ~PulsePlayback();
  PulsePlayback(const PulsePlayback&) = delete;
  PulsePlayback& operator=(const PulsePlayback&) = delete;

  struct Impl;

 private:
  explicit PulsePlayback(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaranth
