// RemoteAudio through the test sound server: AUDIO_DATA played into "testsink" is heard on its
// monitor.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/serial_queue.h"
#include "platform/pulse_monitor_source.h"
#include "support/manual_queue.h"
#include "support/temp_folder.h"
#include "support/test_sound_server.h"
#include "viewer/remote_audio.h"
#include "wire/byte_writer.h"

namespace tessaranth {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Set ahead of main(), during static initialisation; the stored value itself is not used.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

constexpr double kPi = 3.14159265358979323846;

// Five bytes: the rate in four, then the channel count in one.
Bytes configPayload(std::uint32_t rate, std::uint8_t channels) {
  ByteWriter writer;
  writer.u32(rate);
  writer.u8(channels);
  return std::move(writer).take();
}

// AUDIO_DATA payloads of a half-scale sine, 10 ms each, continuing from one to the next.
class ToneSource {
 public:
  ToneSource(int rate, int channels, double hertz)
      : rate_(rate), channels_(channels), hertz_(hertz) {}

  // At 48000 Hz stereo a payload has 480 frames of 4 bytes, 1920 bytes after the header; at 44100
  // Hz mono it has 441 frames of 2 bytes, 882 bytes.
  Bytes next() {
    Bytes payload(RemoteAudio::kHeaderSize, 0);
    // `frame_` runs on across calls. 10 ms of 440 Hz is 4.4 cycles, so starting each payload at
    // phase zero would put a jump at every joint.
    for (int f = 0; f < rate_ / 100; ++f, ++frame_) {
      const double s = 0.5 * std::sin(2 * kPi * hertz_ * static_cast<double>(frame_) / rate_);
      // The signed step comes first because converting a negative double straight to an unsigned
      // type is undefined; from int16_t the bits carry over, -1 becoming 0xFFFF.
      const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767));
      for (int c = 0; c < channels_; ++c) {
        // Low byte first, and the same sample for each channel.
        payload.push_back(static_cast<std::uint8_t>(sample));
        payload.push_back(static_cast<std::uint8_t>(sample >> 8));
      }
    }
    return payload;
  }

 private:
  int rate_;
  int channels_;
  double hertz_;
  std::uint64_t frame_ = 0;
};

// Records the sink's monitor (48 kHz) and tells whether its last 100 ms are a tone.
class MonitorListener {
 public:
  MonitorListener() {
    auto opened =
        PulseMonitorSource::open([this](const float* samples, std::size_t frames, std::uint64_t) {
          std::lock_guard lock(mutex_);
          // Samples come interleaved in pairs, so index 2 * i picks the first channel of each
          // frame.
          for (std::size_t i = 0; i < frames; ++i) left_.push_back(samples[2 * i]);
          while (left_.size() > kWindow) left_.pop_front();
        });
    if (auto* source = std::get_if<std::unique_ptr<PulseMonitorSource>>(&opened)) {
      source_ = std::move(*source);
    } else {
      // open() gives either a source or an error text. This failure doesn't stop the test: the
      // window stays empty and hears() keeps answering false.
      ADD_FAILURE() << "no monitor: " << std::get<std::string>(opened);
    }
  }

  // The last 100 ms carry `hertz` at about half scale, and little at its neighbours.
  bool hears(double hertz) const {
    std::lock_guard lock(mutex_);
    // Until 100 ms have been gathered the answer is no, which also keeps amplitude() from dividing
    // by zero.
    if (left_.size() < kWindow) return false;
    const double at = amplitude(hertz);
    // For 440 Hz the neighbours are 330 and 550 Hz. The window holds 44, 33 and 55 whole cycles of
    // the three, so a steady tone adds next to nothing at its neighbours, while noise or clicks
    // would show there.
    return at > 0.3 && amplitude(hertz * 0.75) < at / 10 && amplitude(hertz * 1.25) < at / 10;
  }

 private:
  // 100 ms at the monitor's 48000 Hz.
  static constexpr std::size_t kWindow = 4800;

  // The amplitude of one frequency in the window (a single-bin Fourier sum).
  double amplitude(double hertz) const {
    // Reads `left_` without locking: hears() already holds the mutex, and a std::mutex can't be
    // locked twice by one thread.
    double re = 0, im = 0;
    for (std::size_t i = 0; i < left_.size(); ++i) {
      const double phase = 2 * kPi * hertz * static_cast<double>(i) / 48000;
      re += left_[i] * std::cos(phase);
      im += left_[i] * std::sin(phase);
    }
    // A sine of amplitude A sums to about A * N / 2, hence the factor 2 / N. The half-scale tone
    // comes out near 0.5, well over the 0.3 that hears() asks for.
    return 2 * std::hypot(re, im) / static_cast<double>(left_.size());
  }

  mutable std::mutex mutex_;
  std::deque<float> left_;
  // Declared last so that it is destroyed first, while the mutex and the samples its callback uses
  // still exist.
  std::unique_ptr<PulseMonitorSource> source_;
};

// Feeds the tone in real time, 10 ms a payload, until the monitor hears it (the null sink's
// first sound comes 1 to 2.5 s late) or 10 s have passed.
bool playUntilHeard(RemoteAudio& audio, ToneSource& tone, const MonitorListener& listener,
                    double hertz) {
  auto due = std::chrono::steady_clock::now();
  const auto deadline = due + 10s;
  while (due < deadline) {
    audio.data(tone.next());
    if (listener.hears(hertz)) return true;
    // Counted from the last due time and not from now, so the time spent in data() and hears()
    // doesn't add up; after a delay, sleep_until() returns at once and the feed catches up.
    due += 10ms;
    std::this_thread::sleep_until(due);
  }
  return false;
}

// What `pactl list sink-inputs` says of the test server's streams.
// How many playback streams have the sample format `format`.
long formatCount(const std::string& format) {
  const auto formats = test::playbackFormats();
  return std::count(formats.begin(), formats.end(), format);
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // The search goes on one character after each hit, so overlapping matches count too.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// The "viewer: " lines in captured standard error, without the "[host] " before them.
std::vector<std::string> viewerLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // On a last line without a newline `end` is npos, and substr() cuts the oversized length to
    // what is left.
    const std::string line = text.substr(start, end - start);
    // rfind() from position 0 can only match at the start, so this is a prefix test; the 7 is the
    // length of "[host] ".
    if (line.rfind("[host] viewer: ", 0) == 0) lines.push_back(line.substr(7));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class RemoteAudioPulseTest : public ::testing::Test {
 protected:
  void settle() {
    // The queue is serial, so the empty task returns only after the work queued before it has run.
    main->sync([] {});
  }

  std::shared_ptr<SerialQueue> main = SerialQueue::make("tessaranth.main");
};

TEST_F(RemoteAudioPulseTest, AToneSentAsAudioDataIsHeardOnTheSinksMonitor) {
  test::useTestSoundServer();
  // Locals are destroyed in reverse order, so the lock outlasts the listener and the player
  // declared after it.
  test::XInputLock sink("sound.lock");
  MonitorListener listener;
  auto audio = RemoteAudio::make(main, "Studio", false);
  ::testing::internal::CaptureStderr();
  audio->configure(configPayload(48000, 2));
  // The same configuration again keeps the stream.
  audio->configure(configPayload(48000, 2));
  settle();
  ToneSource tone(48000, 2, 440);
  const bool heard = playUntilHeard(*audio, tone, listener, 440);
  // The exact match on one line also shows that the repeated configuration logged nothing.
  EXPECT_THAT(viewerLines(::testing::internal::GetCapturedStderr()),
              ElementsAre("viewer: sound 48000 Hz, 2 channel(s)"));
  EXPECT_TRUE(heard);
  const std::string inputs = test::playbackStreams();
  EXPECT_EQ(countOf(inputs, "media.name = \"Sound from Studio\""), 1u) << inputs;
}

TEST_F(RemoteAudioPulseTest, AfterStopANewConfigurationPlaysAgainAndAnotherRateReplacesIt) {
  test::useTestSoundServer();
  test::XInputLock sink("sound.lock");
  MonitorListener listener;
  auto audio = RemoteAudio::make(main, "Studio", false);
  audio->configure(configPayload(48000, 2));
  settle();
  ToneSource stereo(48000, 2, 440);
  // 100 ms of sound, sent without pacing; this part checks only that the stream exists, not that
  // it is heard.
  for (int i = 0; i < 10; ++i) audio->data(stereo.next());
  EXPECT_EQ(countOf(test::playbackStreams(), "Sound from Studio"), 1u);

  audio->stop();
  // The stop has to run on `main` before the server is asked, or the old stream could still be
  // listed.
  settle();
  EXPECT_EQ(countOf(test::playbackStreams(), "Sound from Studio"), 0u);
  EXPECT_EQ(audio->ring()->count(), 0u);
  // Stopping a stopped player does nothing.
  audio->stop();
  settle();

  ::testing::internal::CaptureStderr();
  audio->configure(configPayload(44100, 1));
  settle();
  ToneSource mono(44100, 1, 440);
  // The monitor records at 48000 Hz, so this also checks that the rate is honoured: samples played
  // at the wrong 48000 Hz would sound at about 479 Hz, and hears(440) would stay false.
  const bool heard = playUntilHeard(*audio, mono, listener, 440);
  EXPECT_THAT(viewerLines(::testing::internal::GetCapturedStderr()),
              ElementsAre("viewer: sound 44100 Hz, 1 channel(s)"));
  EXPECT_TRUE(heard);
  std::string inputs = test::playbackStreams();
  // The stream is stereo float even though the payload is one 16-bit channel; only the rate
  // follows the configuration.
  EXPECT_EQ(formatCount("float32le 2ch 44100Hz"), 1) << inputs;

  // Another rate while playing: the stream is replaced, not added to.
  audio->configure(configPayload(48000, 2));
  settle();
  inputs = test::playbackStreams();
  EXPECT_EQ(countOf(inputs, "Sound from Studio"), 1u) << inputs;
  EXPECT_EQ(formatCount("float32le 2ch 48000Hz"), 1) << inputs;
}

TEST_F(RemoteAudioPulseTest, WithoutAServerOneLineSaysSoAndSoundIsDropped) {
  // An empty runtime folder, an empty home and no PULSE_SERVER leave the client no server to find.
  // These settings stay in force for the rest of the process.
  test::TempFolder folder;
  const auto runtime = folder.path() / "xdg";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("HOME", folder.path().c_str(), 1);
  ::unsetenv("PULSE_SERVER");
  auto audio = RemoteAudio::make(main, "Studio", false);
  ::testing::internal::CaptureStderr();
  audio->configure(configPayload(48000, 2));
  settle();
  ToneSource tone(48000, 2, 440);
  // Half a second of sound after the failed start; the single expected line shows that none of
  // these payloads, nor the stop, logs anything more.
  for (int i = 0; i < 50; ++i) audio->data(tone.next());
  audio->stop();
  settle();
  EXPECT_THAT(viewerLines(::testing::internal::GetCapturedStderr()),
              ElementsAre("viewer: can't start sound: Connection refused"));
}

TEST_F(RemoteAudioPulseTest, MutedSoundIsCountedEveryFiveSeconds) {
  auto clock = std::make_shared<test::ManualClock>();
  // Player and test share one clock, so the five-second interval passes in simulated time.
  auto manualMain = std::make_shared<test::ManualQueue>(clock, "tessaranth.main");
  auto audio = RemoteAudio::make(manualMain, "Studio", true);
  ToneSource tone(48000, 2, 440);
  ::testing::internal::CaptureStderr();
  audio->configure(configPayload(48000, 2));
  manualMain->runUntilIdle();
  // Six seconds of 48 kHz stereo, 10 ms a payload.
  for (int i = 0; i < 600; ++i) {
    clock->advance(10ms);
    audio->data(tone.next());
  }
  // 600 payloads make six seconds, enough for the report after five but not for a second one.
  // 48000 frames of 2 channels at 2 bytes are 192000 bytes per second, so the payload headers
  // aren't counted.
  EXPECT_THAT(viewerLines(::testing::internal::GetCapturedStderr()),
              ElementsAre("viewer: sound 48000 Hz, 2 channel(s) (muted: TESSARANTH_VIEWER_MUTE)",
                          "viewer: sound arriving (muted): 192000 bytes/s, 48000 frames/s"));
  // Muted sound is counted but never put in the ring.
  EXPECT_EQ(audio->ring()->count(), 0u);
}

TEST_F(RemoteAudioPulseTest, ConfigurationsOutOfRangeAreIgnoredWithoutAWord) {
  auto manualMain = std::make_shared<test::ManualQueue>();
  // Muted, every accepted configuration says so: the refused ones say nothing.
  auto audio = RemoteAudio::make(manualMain, "Studio", true);
  struct Case {
    Bytes payload;
    const char* line;  // nullptr: ignored
  };
  // Both ends of the range, 8000 and 192000 Hz, are accepted and one step beyond each is not;
  // channels may be 1 or 2. The last two payloads are too short: a rate of 48000 with no channel
  // count, and nothing at all.
  const Case cases[] = {
      {configPayload(7999, 2), nullptr},
      {configPayload(8000, 2),
       "viewer: sound 8000 Hz, 2 channel(s) (muted: TESSARANTH_VIEWER_MUTE)"},
      {configPayload(192000, 1),
       "viewer: sound 192000 Hz, 1 channel(s) (muted: TESSARANTH_VIEWER_MUTE)"},
      {configPayload(192001, 2), nullptr},
      {configPayload(48000, 0), nullptr},
      {configPayload(48000, 3), nullptr},
      {Bytes{0, 0, 0xBB, 0x80}, nullptr},
      {{}, nullptr},
  };
  // One player takes all the rows in turn, so an accepted configuration after a refused one also
  // shows that the refusal did no harm.
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    audio->configure(c.payload);
    manualMain->runUntilIdle();
    const auto lines = viewerLines(::testing::internal::GetCapturedStderr());
    if (c.line) {
      EXPECT_THAT(lines, ElementsAre(c.line));
    } else {
      // A refused row has no line to print, so the payload size helps to tell which one failed.
      EXPECT_THAT(lines, IsEmpty()) << c.payload.size();
    }
  }
}

}  // namespace
}  // namespace tessaranth
