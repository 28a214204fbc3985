/*
 * Opens the sound server's monitor source and turns each chunk it delivers into a timestamped
 * AudioBuffer for the caller's callback.
 */
#include "stream/audio_capture.h"

#include "platform/pulse_monitor_source.h"
#include "wire/bytes.h"
#include "wire/log.h"

namespace tessaranth {
namespace {

// Owns the source and adds nothing else: destroying the capture destroys the source with it.
class PulseAudioCapture final : public AudioCapture {
 public:
  explicit PulseAudioCapture(std::unique_ptr<PulseMonitorSource> source)
      : source_(std::move(source)) {}

 private:
  std::unique_ptr<PulseMonitorSource> source_;
};

}  // namespace

std::unique_ptr<AudioCapture> AudioCapture::pulse(OnBuffer onBuffer) {
  // One buffer reused for every chunk: the reading thread is the only writer.
  auto buffer = std::make_shared<AudioBuffer>();
  auto opened = PulseMonitorSource::open(
      [buffer, onBuffer = std::move(onBuffer)](const float* samples, std::size_t frames,
                                               std::uint64_t latencyMicros) {
        const std::uint64_t now = monotonicMicros();
        buffer->samples.assign(samples, samples + frames * 2);
        // The first sample sounded latencyMicros ago. The test keeps the unsigned subtraction from
        // wrapping when the latency exceeds the clock.
        buffer->ptsMicros = now > latencyMicros ? now - latencyMicros : 0;
        // The next chunk overwrites this buffer, so a callback must copy whatever it keeps.
        onBuffer(*buffer);
      });
  if (auto* error = std::get_if<std::string>(&opened)) {
    Log::info("capture: no sound server (" + *error + "); streaming without sound");
    return nullptr;
  }
  return std::make_unique<PulseAudioCapture>(
      std::move(std::get<std::unique_ptr<PulseMonitorSource>>(opened)));
}

}  // namespace tessaranth
