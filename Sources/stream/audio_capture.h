#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tessaranth {

// One buffer of the computer's sound: interleaved float samples and the monotonic time, in
// microseconds, of its first sample.
struct AudioBuffer {
  std::vector<float> samples;
  int channels = 2;
  int sampleRate = 48000;
  std::uint64_t ptsMicros = 0;

  std::size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

// The sound side of screen capture: the monitor of the default output, float32 48 kHz stereo,
// delivered on the capture's audio thread ("tessaranth.capture.audio"). Stops when destroyed.
class AudioCapture {
 public:
  using OnBuffer = std::function<void(const AudioBuffer&)>;
  virtual ~AudioCapture() = default;

  // PulseAudio's monitor of the default sink. Without a sound server: nothing, after one log
  // line; the picture goes on without sound.
  static std::unique_ptr<AudioCapture> pulse(OnBuffer onBuffer);
};

using AudioCaptureFactory = std::function<std::unique_ptr<AudioCapture>(AudioCapture::OnBuffer)>;

}  // namespace tessaranth
