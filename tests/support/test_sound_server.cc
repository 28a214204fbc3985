/*
 * Directs PulseAudio clients to a private server, plays a tone into it from a thread, and reads
 * its streams back through pactl. Call useTestSoundServer() first, since the player and pactl both
 * find their server through the environment.
 */
#include "support/test_sound_server.h"

#include <pulse/simple.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tessaranth::test {

void useTestSoundServer() {
  const char* xvfb = std::getenv("TESSARANTH_TEST_XVFB_DIR");
  if (!xvfb) throw std::runtime_error("TESSARANTH_TEST_XVFB_DIR is not set (run under ctest)");
  const auto dir = std::filesystem::path(xvfb).parent_path() / "pulse";
  if (!std::filesystem::exists(dir / "pid"))
    throw std::runtime_error("the pulse fixture is not running in " + dir.string());
  setenv("XDG_RUNTIME_DIR", (dir / "xdg").c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);
  // PULSE_SERVER would take precedence over the socket in the runtime folder.
  unsetenv("PULSE_SERVER");
}

TonePlayer::TonePlayer() : thread_([this] { play(); }) {}

TonePlayer::~TonePlayer() {
  // Cleared before the join, or play() would not end.
  playing_ = false;
  thread_.join();
}

void TonePlayer::play() {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  pa_simple* out = pa_simple_new(nullptr, "tessaranth-test", PA_STREAM_PLAYBACK, nullptr, "tone",
                                 &spec, nullptr, nullptr, nullptr);
  if (!out) return;
  // 480 stereo frames are 10 ms at 48000 Hz, so playing_ is checked once per 10 ms block.
  std::vector<float> tone(480 * 2);
  for (std::size_t i = 0; playing_; ++i) {
    for (std::size_t f = 0; f < 480; ++f) {
      // The phase comes from the absolute frame, i * 480 + f, so blocks join without a click.
      tone[2 * f] = tone[2 * f + 1] =
          0.5f * std::sin(2 * 3.14159265f * 440 * float(i * 480 + f) / 48000);
    }
    if (pa_simple_write(out, tone.data(), tone.size() * sizeof(float), nullptr) < 0) break;
  }
  pa_simple_free(out);
}

namespace {

std::string commandOutput(const char* command) {
  std::string output;
  FILE* pipe = popen(command, "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

}  // namespace

std::string playbackStreams() { return commandOutput("pactl list sink-inputs 2>&1"); }

std::vector<std::string> playbackFormats() {
  // One line a stream: index, sink, client, driver and the format, separated by tabs.
  std::vector<std::string> formats;
  // Errors are discarded here so that they aren't parsed as streams.
  std::istringstream lines(commandOutput("pactl list short sink-inputs 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    // The format follows the last tab; lines without one are skipped.
    const auto tab = line.rfind('\t');
    if (tab != std::string::npos) formats.push_back(line.substr(tab + 1));
  }
  return formats;
}

}  // namespace tessaranth::test
