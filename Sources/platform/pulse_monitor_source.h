#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

namespace tessaranth {

// Records the monitor of PulseAudio's default sink ("@DEFAULT_MONITOR@") as float32, 48 kHz,
// stereo, on a thread of its own, in chunks of 10 ms. The monitor hears everything the sink
// plays, this program's own playback included.
class PulseMonitorSource {
 public:
  // Called on the reading thread: interleaved samples, the frame count, and the latency of the
  // recording buffer in microseconds at the time of the read.
  using Chunk =
      std::function<void(const float* samples, std::size_t frames, std::uint64_t latencyMicros)>;

  // A running source, or the sound server's error text when none can be reached.
  static std::variant<std::unique_ptr<PulseMonitorSource>, std::string> open(Chunk chunk);
  ~PulseMonitorSource();
  PulseMonitorSource(const PulseMonitorSource&) = delete;
  PulseMonitorSource& operator=(const PulseMonitorSource&) = delete;

  struct Impl;

 private:
  explicit PulseMonitorSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaranth
