#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/test_display.h"

namespace tessaranth::test {

// Points this process's PulseAudio clients at the private server that the ctest fixture "pulse"
// started (XDG_RUNTIME_DIR and HOME in the folder "pulse" beside the X fixture's folder). Throws
// std::runtime_error when the fixture is missing. Its only sink is "testsink".
void useTestSoundServer();

// The server's playback streams as `pactl list sink-inputs` describes them, properties included.
std::string playbackStreams();
// The sample format of each playback stream as pactl's short list gives it, such as
// "float32le 2ch 44100Hz".
std::vector<std::string> playbackFormats();

// Plays a half-scale 440 Hz tone into the default sink until destroyed. Tests share the sink, so
// one tone plays at a time: two at once would add up past what a test expects to hear.
class TonePlayer {
 public:
  TonePlayer();
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

 private:
  void play();

  XInputLock sink_{"sound.lock"};
  std::atomic<bool> playing_{true};
  std::thread thread_;
};

}  // namespace tessaranth::test
