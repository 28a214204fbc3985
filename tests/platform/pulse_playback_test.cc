/*
 * Opens playback streams on a test sound server and checks both ends: what the server lists, and
 * how it calls back for samples. PulsePlayback::open() returns either the stream or the error
 * text, so the tests look at which one they hold before using it. The pull runs on another thread
 * and writes into a Puller, which therefore has to outlive the stream; the tests declare it first
 * for that reason.
 */
#include "platform/pulse_playback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_folder.h"
#include "support/test_sound_server.h"

namespace tessaranth {
namespace {

using namespace std::chrono_literals;

// What `pactl list sink-inputs` says of the test server's streams.
// Counts what the server pulls, and on which thread.
struct Puller {
  // Atomic because the pull changes them while the test's thread reads them.
  std::atomic<std::size_t> frames{0};
  std::atomic<int> calls{0};
  std::atomic<bool> onCallerThread{false};
  std::thread::id caller = std::this_thread::get_id();

  PulsePlayback::Pull pull() {
    // The count is in frames of two floats, left and right, so twice as many values are filled,
    // here with silence.
    return [this](float* interleaved, std::size_t count) {
      for (std::size_t i = 0; i < count * 2; ++i) interleaved[i] = 0.0f;
      frames += count;
      ++calls;
      if (std::this_thread::get_id() == caller) onCallerThread = true;
    };
  }

  // Gives up after about ten seconds, 1000 waits of 10 ms.
  bool waitForFrames(std::size_t atLeast) const {
    for (int i = 0; i < 1000 && frames < atLeast; ++i) std::this_thread::sleep_for(10ms);
    return frames >= atLeast;
  }
};

TEST(PulsePlaybackTest, AStreamUnderItsNamesIsFilledByThePullOnTheServersThread) {
  test::useTestSoundServer();
  test::XInputLock sink("sound.lock");
  Puller puller;
  auto opened = PulsePlayback::open(44100, "Sound from Studio \"B\"", puller.pull());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PulsePlayback>>(opened))
      << std::get<std::string>(opened);
  // The server asks at once (nothing to pre-buffer) and keeps asking.
  ASSERT_TRUE(puller.waitForFrames(44100 / 10));
  // Means something only after the wait above: at least 4410 frames have been pulled by now.
  EXPECT_FALSE(puller.onCallerThread);

  const std::string inputs = test::playbackStreams();
  const auto formats = test::playbackFormats();
  EXPECT_NE(std::find(formats.begin(), formats.end(), "float32le 2ch 44100Hz"), formats.end())
      << inputs;
  EXPECT_NE(inputs.find("application.name = \"Vembarlow\""), std::string::npos) << inputs;
  EXPECT_NE(inputs.find("media.name = \"Sound from Studio \\\"B\\\"\""), std::string::npos)
      << inputs;

  // Closed: the stream is gone from the server and nothing is pulled any more.
  std::get<std::unique_ptr<PulsePlayback>>(opened).reset();
  // Read after the reset, so a pull that still arrives within the 50 ms shows up as a higher
  // count.
  const int calls = puller.calls;
  EXPECT_EQ(test::playbackStreams().find("Vembarlow"), std::string::npos);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(puller.calls, calls);
}

// A refused rate must also leave no stream behind and never call the pull.
TEST(PulsePlaybackTest, AStreamTheServerRefusesGivesItsWords) {
  test::useTestSoundServer();
  for (int rate : {0, -1, 10'000'000}) {
    Puller puller;
    auto opened = PulsePlayback::open(rate, "Sound from nowhere", puller.pull());
    ASSERT_TRUE(std::holds_alternative<std::string>(opened)) << rate;
    EXPECT_EQ(std::get<std::string>(opened), "Invalid argument") << rate;
    EXPECT_EQ(puller.calls, 0);
  }
  EXPECT_EQ(test::playbackStreams().find("Sound from nowhere"), std::string::npos);
}

TEST(PulsePlaybackTest, NoServerGivesItsWordsAndStartsNone) {
  test::TempFolder folder;
  // An empty runtime folder and home, with PULSE_SERVER unset, leave the client no server to find.
  // The XDG rules want the runtime folder open to its owner only.
  const auto runtime = folder.path() / "xdg";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("HOME", folder.path().c_str(), 1);
  ::unsetenv("PULSE_SERVER");
  Puller puller;
  auto opened = PulsePlayback::open(48000, "Sound from nowhere", puller.pull());
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  EXPECT_EQ(std::get<std::string>(opened), "Connection refused");
  EXPECT_EQ(puller.calls, 0);
  // No server was started in its place.
  EXPECT_FALSE(std::filesystem::exists(runtime / "pulse" / "native"));
}

}  // namespace
}  // namespace tessaranth
