/*
 * Runs the real sound capture against a test sound server and checks the buffers it delivers. The
 * capture calls back while the test waits on a condition variable, so the peak and the loudest
 * buffer are shared under one mutex. The second test points the process at a socket path in a
 * directory of its own and expects no capture object.
 */
#include "stream/audio_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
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
  std::optional<test::TonePlayer> player(std::in_place);
  {
    std::unique_lock lock(mutex);
    heard.wait_for(lock, std::chrono::seconds(10), [&] { return peak > 0.4f; });
  }
  player.reset();
  // After the capture has stopped: until then a louder buffer may still replace `loud`.
  capture.reset();
  // Read after the capture has gone, so no buffer can carry a later time.
  const std::uint64_t now = monotonicMicros();

  std::lock_guard lock(mutex);
  // The bounds bracket the tone's half-scale peak of 0.5.
  EXPECT_GT(peak, 0.4f);
  EXPECT_LT(peak, 0.6f);
  EXPECT_EQ(loud.channels, 2);
  EXPECT_EQ(loud.sampleRate, 48000);
  // 480 frames at 48000 Hz are 10 ms of sound.
  EXPECT_EQ(loud.frames(), 480u);
  EXPECT_LE(loud.ptsMicros, now);
  EXPECT_GT(loud.ptsMicros, now - 15'000'000);
}

TEST(AudioCaptureTest, NoSoundServerMeansNoSound) {
  const auto empty = std::filesystem::temp_directory_path() / "tessaranth-no-pulse";
  std::filesystem::create_directories(empty);
  // These settings stay in force for the rest of the process.
  setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + (empty / "none").string()).c_str(), 1);
  EXPECT_EQ(AudioCapture::pulse([](const AudioBuffer&) {}), nullptr);
}

}  // namespace
}  // namespace tessaranth
