/*
 * Reads recorded sound with PulseAudio's blocking simple API on a dedicated thread and passes each
 * block to the owner's callback. open() connects first, so a failure comes back as text before a
 * thread exists; the thread then loops until the flag falls or a read fails.
 */
#include "platform/pulse_monitor_source.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <vector>

namespace tessaranth {

struct PulseMonitorSource::Impl {
  pa_simple* stream = nullptr;
  Chunk chunk;
  std::atomic<bool> running{true};
  std::thread thread;

  ~Impl() {
    running = false;
    // Joined before the stream is freed, since the thread may still be reading from it. The
    // callback must not destroy the source: the thread would be joining itself.
    if (thread.joinable()) thread.join();
    if (stream) pa_simple_free(stream);
  }
};

std::variant<std::unique_ptr<PulseMonitorSource>, std::string> PulseMonitorSource::open(
    Chunk chunk) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = 48000;
  spec.channels = 2;
  constexpr std::size_t kFrames = 480;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // 480 frames * 2 channels * 4 bytes = 3840 bytes.
  attr.fragsize = kFrames * 2 * sizeof(float);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "tessaranth", PA_STREAM_RECORD, "@DEFAULT_MONITOR@",
                                    "screen sound", &spec, nullptr, &attr, &error);
  if (!stream) return std::string(pa_strerror(error));
  auto impl = std::make_unique<Impl>();
  impl->stream = stream;
  impl->chunk = std::move(chunk);
  // Stays valid when the unique_ptr moves into the source: Impl itself does not move.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    std::vector<float> samples(kFrames * 2);
    // A monitor runs on the sink's clock, silence included, so each read returns within a chunk
    // and stopping never waits long.
    while (raw->running) {
      int readError = 0;
      if (pa_simple_read(raw->stream, samples.data(), samples.size() * sizeof(float), &readError) <
          0)
        break;
      int latencyError = 0;
      const pa_usec_t latency = pa_simple_get_latency(raw->stream, &latencyError);
      // A failed latency query returns the largest pa_usec_t, passed on as 0.
      raw->chunk(samples.data(), kFrames, latency == static_cast<pa_usec_t>(-1) ? 0 : latency);
    }
  });
  return std::unique_ptr<PulseMonitorSource>(new PulseMonitorSource(std::move(impl)));
}

PulseMonitorSource::PulseMonitorSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PulseMonitorSource::~PulseMonitorSource() = default;

}  // namespace tessaranth
