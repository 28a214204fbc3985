/*
 * Checks the path from captured float buffers to the audio messages that are sent. `AudioStream`
 * turns samples into 16-bit PCM, drops what is silent, switched off or held up by a backlog, and
 * announces the format before the first data of a capture. Most tests drive it through `Rig`,
 * whose manual queue runs tasks only when told to, so each outcome can be checked without waiting.
 * The last test joins a real capture, a serial queue and a played tone, and shares its results
 * with the queue's callback under a mutex.
 */
#include "stream/audio_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "base/serial_queue.h"
#include "support/manual_queue.h"
#include "support/test_sound_server.h"

namespace tessaranth {
namespace {

struct Sent {
  MsgType type;
  Bytes payload;
};

// Little-endian 16-bit samples after the time stamp.
std::vector<std::int16_t> samplesOf(const Bytes& payload) {
  std::vector<std::int16_t> out;
  // Testing `i + 1` keeps an odd byte at the end from being read as half a sample.
  for (std::size_t i = AudioStream::kHeaderSize; i + 1 < payload.size(); i += 2) {
    // The shift binds tighter than the `|`, and the cast brings back the sign: 0x01, 0xC0 gives
    // 0xC001, which is -16383.
    out.push_back(static_cast<std::int16_t>(payload[i] | payload[i + 1] << 8));
  }
  return out;
}

AudioBuffer bufferOf(std::vector<float> samples, int channels = 2, std::uint64_t pts = 1000) {
  AudioBuffer b;
  b.samples = std::move(samples);
  b.channels = channels;
  b.ptsMicros = pts;
  return b;
}

// The stream's two callbacks hold `this`, so a `Rig` must stay where it was built. `pending` is
// read through a callback, so a test can change the backlog at any time.
struct Rig {
  std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
  std::size_t pending = 0;
  std::vector<Sent> sent;
  std::shared_ptr<AudioStream> stream = AudioStream::make(
      queue, [this] { return pending; },
      [this](MsgType type, Bytes payload) {
        sent.push_back({type, std::move(payload)});
      });

  Rig() { stream->setAudio(true); }
  std::vector<Sent> feed(const AudioBuffer& buffer) {
    stream->captured(buffer);
    queue->runUntilIdle();
    // Taking the list and leaving an empty one means that each call returns only the messages of
    // its own buffer.
    return std::exchange(sent, {});
  }
};

TEST(AudioStreamTest, SampleConversion) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int16_t out;
  };
  // Values are limited to the range -1 to 1, multiplied by 32767 and cut towards zero: 0.5 gives
  // 16383.5 and so 16383, and -0.5 gives -16383. The lowest result is therefore -32767, not
  // -32768. NaN must come out as full scale, 32767.
  for (const Case c :
       {Case{0.5f, 16383}, Case{-0.5f, -16383}, Case{1.0f, 32767}, Case{2.0f, 32767},
        Case{-1.0f, -32767}, Case{-3.0f, -32767}, Case{0.0f, 0}, Case{-0.0f, 0}, Case{0.25f, 8191},
        Case{0.75f, 24575}, Case{0.99999f, 32766}, Case{nan, 32767}, Case{inf, 32767},
        Case{-inf, -32767}, Case{3.5f / 32767, 3}, Case{-4.5f / 32767, -4}}) {
    EXPECT_EQ(AudioStream::sampleS16(c.in), c.out) << c.in;
  }
}

TEST(AudioStreamTest, InterleavedLittleEndianPcm) {
  struct Case {
    const char* name;
    AudioBuffer in;
    std::vector<std::int16_t> out;
    int peak;
  };
  // With four channels, samples 0 and 1 and then 4 and 5 are taken, and the peak is 16383 because
  // the 0.9 values in the skipped channels do not count. Three stereo samples hold just one whole
  // frame, so the third is left out.
  const std::vector<Case> cases = {
      {"stereo", bufferOf({0.5f, -0.5f, 1.0f, -1.0f}), {16383, -16383, 32767, -32767}, 32767},
      {"mono doubled", bufferOf({0.25f, 0.75f}, 1), {8191, 8191, 24575, 24575}, 24575},
      {"channels past the second left out",
       bufferOf({0.5f, 0.25f, 0.9f, 0.9f, 0.0f, -0.25f, 0.9f, 0.9f}, 4),
       {16383, 8191, 0, -8191},
       16383},
      {"a partial frame is not read", bufferOf({0.5f, 0.5f, 0.5f}), {16383, 16383}, 16383},
  };
  for (const auto& c : cases) {
    auto pcm = AudioStream::interleavedS16(c.in);
    ASSERT_TRUE(pcm) << c.name;
    EXPECT_EQ(samplesOf(pcm->payload), c.out) << c.name;
    EXPECT_EQ(pcm->peak, c.peak) << c.name;
  }
  // Byte order inside the payload: -16383 is 0xC001, sent low byte first.
  auto pcm = AudioStream::interleavedS16(bufferOf({-0.5f, 0.5f}));
  ASSERT_TRUE(pcm);
  EXPECT_EQ(Bytes(pcm->payload.begin() + 8, pcm->payload.end()), (Bytes{0x01, 0xC0, 0xFF, 0x3F}));

  // Without a single whole frame there is no result at all, whether the buffer is empty or has one
  // sample for two channels.
  EXPECT_FALSE(AudioStream::interleavedS16(bufferOf({})));
  EXPECT_FALSE(AudioStream::interleavedS16(bufferOf({0.5f}, 2)));
}

TEST(AudioStreamTest, ConfigurationOncePerCaptureThenData) {
  Rig rig;
  // 480 stereo frames at half scale, 12.5 s after boot.
  AudioBuffer loud = bufferOf(std::vector<float>(960, 0.5f), 2, 12'500'000);
  auto sent = rig.feed(loud);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, MsgType::audioConfig);
  // The rate comes first as four big-endian bytes, 0x0000BB80 being 48000, and then the channel
  // count.
  EXPECT_EQ(sent[0].payload, (Bytes{0x00, 0x00, 0xBB, 0x80, 0x02}));
  EXPECT_EQ(sent[1].type, MsgType::audioData);
  // An 8-byte time stamp is followed by 960 samples of two bytes each.
  EXPECT_EQ(sent[1].payload.size(), 8u + 1920u);
  // 12,500,000 is 0xBEBC20. The time stamp is big-endian, unlike the samples behind it.
  EXPECT_EQ(Bytes(sent[1].payload.begin(), sent[1].payload.begin() + 8),
            (Bytes{0, 0, 0, 0, 0x00, 0xBE, 0xBC, 0x20}));

  sent = rig.feed(loud);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, MsgType::audioData);

  // A new capture announces the format again.
  rig.stream->captureStarted();
  sent = rig.feed(loud);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, MsgType::audioConfig);
}

TEST(AudioStreamTest, SilenceBacklogAndSwitches) {
  struct Case {
    const char* name;
    float level;  // every sample
    std::size_t pending;
    bool audio;
    bool stopped;
    bool sends;
  };
  // The half steps in the levels survive rounding errors: 3.5 / 32767 converts to 3 and counts as
  // silence, while 4.5 / 32767 converts to 4 and is sent. The backlog limit itself already blocks,
  // so 1,999,999 passes and 2,000,000 does not.
  const std::vector<Case> cases = {
      {"peak 3 is silence", 3.5f / 32767, 0, true, false, false},
      {"peak 4 is sound", 4.5f / 32767, 0, true, false, true},
      {"negative peak 4 is sound", -4.5f / 32767, 0, true, false, true},
      {"backlog below the limit", 0.5f, 1'999'999, true, false, true},
      {"backlog at the limit", 0.5f, 2'000'000, true, false, false},
      {"sound off", 0.5f, 0, false, false, false},
      {"stopped", 0.5f, 0, true, true, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.pending = c.pending;
    rig.stream->setAudio(c.audio);
    if (c.stopped) rig.stream->stop();
    auto sent = rig.feed(bufferOf(std::vector<float>(20, c.level)));
    // Every case has a fresh `Rig`, so a buffer that gets through brings the configuration with it
    // and makes two messages.
    EXPECT_EQ(sent.size(), c.sends ? 2u : 0u) << c.name;
  }

  // Silent buffers cost no hop; a dropped buffer does not use up the announcement.
  Rig rig;
  rig.stream->captured(bufferOf(std::vector<float>(20, 0.0f)));
  // An empty queue shows that silence is rejected inside `captured`, before any task is posted.
  EXPECT_EQ(rig.queue->pending(), 0u);
  rig.pending = 2'000'000;
  EXPECT_TRUE(rig.feed(bufferOf({0.5f, 0.5f})).empty());
  rig.pending = 0;
  auto sent = rig.feed(bufferOf({0.5f, 0.5f}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, MsgType::audioConfig);
}

TEST(AudioStreamTest, ABufferOnItsWayWhenTheStreamGoesIsDropped) {
  Rig rig;
  rig.stream->captured(bufferOf({0.5f, 0.5f}));
  // The buffer's task is already queued here. It must not keep the stream alive or use it once its
  // owner has let go.
  rig.stream.reset();
  rig.queue->runUntilIdle();
  EXPECT_TRUE(rig.sent.empty());
}

// A tone played into the fixture's null sink arrives as AUDIO_DATA through the real capture.
TEST(AudioStreamTest, SoundFromTheSinkArrivesAsAudioData) {
  test::useTestSoundServer();
  auto queue = SerialQueue::make("tessaranth.session");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Sent> sent;
  int loudest = 0;
  auto stream = AudioStream::make(
      queue, [] { return std::size_t{0}; },
      [&](MsgType type, Bytes payload) {
        // The callback runs on the queue while the test thread waits on the same data.
        std::lock_guard lock(mutex);
        if (type == MsgType::audioData) {
          for (std::int16_t s : samplesOf(payload)) loudest = std::max(loudest, std::abs(int{s}));
        }
        sent.push_back({type, std::move(payload)});
        changed.notify_all();
      });
  // Both calls are made on the queue, where the stream does its sending, and before the capture
  // exists, so the first buffer finds the stream switched on.
  queue->sync([&] {
    stream->setAudio(true);
    stream->captureStarted();
  });
  // The capture's callback holds only a weak reference, so a late buffer neither extends the
  // stream's life nor reaches a destroyed one.
  std::weak_ptr<AudioStream> weak = stream;
  auto capture = AudioCapture::pulse([weak](const AudioBuffer& buffer) {
    if (auto s = weak.lock()) s->captured(buffer);
  });
  ASSERT_TRUE(capture);

  std::optional<test::TonePlayer> player(std::in_place);
  {
    // The monitor hears the sink late (up to a few seconds on a busy machine).
    std::unique_lock lock(mutex);
    // 13000 is about 0.4 of full scale, comfortably below the tone's 16383, so the wait can end
    // before the loudest sample has arrived.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return loudest > 13000; });
  }
  player.reset();
  // The source of buffers goes first, then the stream is stopped on its own queue.
  capture.reset();
  queue->sync([&] { stream->stop(); });

  std::lock_guard lock(mutex);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, MsgType::audioConfig);
  EXPECT_EQ(sent[0].payload, AudioStream::configPayload());
  int configs = 0;
  std::uint64_t lastPts = 0;
  // Starts behind the configuration already checked at index 0; any further one would be counted
  // and fail the test, since the capture was announced once.
  for (std::size_t i = 1; i < sent.size(); ++i) {
    if (sent[i].type == MsgType::audioConfig) ++configs;
    if (sent[i].type != MsgType::audioData) continue;
    // Whole stereo frames of four bytes each.
    EXPECT_GT(sent[i].payload.size(), 8u);
    EXPECT_EQ((sent[i].payload.size() - 8) % 4, 0u);
    std::uint64_t pts = 0;
    // Rebuilds the big-endian time stamp, highest byte first.
    for (int b = 0; b < 8; ++b) pts = pts << 8 | sent[i].payload[static_cast<std::size_t>(b)];
    EXPECT_GT(pts, 0u);
    EXPECT_LE(pts, monotonicMicros());
    // A step back of up to 100,000 µs, a tenth of a second, is accepted.
    EXPECT_GE(pts + 100'000, lastPts) << "time stamps do not run backwards";
    lastPts = pts;
  }
  EXPECT_EQ(configs, 0);
  // A half-scale tone: about 16383 at its peaks (more if another test plays into the sink).
  EXPECT_GT(loudest, 13000);
}

}  // namespace
}  // namespace tessaranth
