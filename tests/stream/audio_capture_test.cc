#include "stream/audio_capture.h"

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/test_sound_server.h"
#include "wire/bytes.h"

namespace tessaranth {
namespace {

TEST(AudioCaptureTest, HearsWhatTheDefaultSinkPlays) {
  test::useTestSoundServer();
  std::mutex mutex;
  std::condition_variable heard;
  float peak = 0;
  AudioBuffer loud;
  auto capture = AudioCapture::pulse([&](const AudioBuffer& buffer) {
    float top = 0;
    for (float s : buffer.samples) top = std::max(top, std::fabs(s));
    std::lock_guard lock(mutex);
    if (top > peak) {
      peak = top;
      loud = buffer;
    }
    heard.notify_all();
  });
  ASSERT_TRUE(capture);

  // A 440 Hz tone at half scale into the sink, until the monitor hears it (it starts late).
  std::atomic<bool> playing{true};
  std::thread player([&] {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_simple* out = pa_simple_new(nullptr, "tessaranth-test", PA_STREAM_PLAYBACK, nullptr, "tone",
                                   &spec, nullptr, nullptr, nullptr);
    if (!out) return;
    std::vector<float> tone(480 * 2);
    for (std::size_t i = 0; playing; ++i) {
      for (std::size_t f = 0; f < 480; ++f)
        tone[2 * f] = tone[2 * f + 1] =
            0.5f * std::sin(2 * 3.14159265f * 440 * float(i * 480 + f) / 48000);
      if (pa_simple_write(out, tone.data(), tone.size() * sizeof(float), nullptr) < 0) break;
    }
    pa_simple_free(out);
  });
  {
    std::unique_lock lock(mutex);
    heard.wait_for(lock, std::chrono::seconds(10), [&] { return peak > 0.4f; });
  }
  playing = false;
  player.join();
  const std::uint64_t now = monotonicMicros();
  capture.reset();

  std::lock_guard lock(mutex);
  EXPECT_GT(peak, 0.4f);
  EXPECT_LT(peak, 0.6f);
  EXPECT_EQ(loud.channels, 2);
  EXPECT_EQ(loud.sampleRate, 48000);
  EXPECT_EQ(loud.frames(), 480u);
  EXPECT_LE(loud.ptsMicros, now);
  EXPECT_GT(loud.ptsMicros, now - 15'000'000);
}

TEST(AudioCaptureTest, NoSoundServerMeansNoSound) {
  const auto empty = std::filesystem::temp_directory_path() / "tessaranth-no-pulse";
  std::filesystem::create_directories(empty);
  setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + (empty / "none").string()).c_str(), 1);
  EXPECT_EQ(AudioCapture::pulse([](const AudioBuffer&) {}), nullptr);
}

}  // namespace
}  // namespace tessaranth
