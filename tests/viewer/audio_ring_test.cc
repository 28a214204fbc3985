#include "viewer/audio_ring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tessaranth {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// Signed 16-bit samples as little-endian bytes.
Bytes pcm(const std::vector<std::int16_t>& samples) {
  Bytes out;
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// `frames` stereo frames whose left sample is the frame's number (from `first`) and whose right
// is its negative, so that any frame read tells which it was.
Bytes numberedStereo(int frames, int first = 1) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < frames; ++i) {
    const auto n = static_cast<std::int16_t>((first + i) % 32768);
    samples.push_back(n);
    samples.push_back(static_cast<std::int16_t>(-n));
  }
  return pcm(samples);
}

float value(int n) { return static_cast<float>(n) / 32768.0f; }

std::vector<float> readFrames(AudioRing& ring, std::size_t frames) {
  std::vector<float> out(frames * 2, 99.0f);
  ring.read(out.data(), frames);
  return out;
}

TEST(AudioRingTest, ReadsAreSilentUntilFortyMillisecondsAreBufferedThenInOrder) {
  struct Case {
    int rate;
    std::size_t cushionSamples;
  };
  for (const Case c : {Case{48000, 3840}, Case{44100, 3528}, Case{8000, 640}}) {
    SCOPED_TRACE(c.rate);
    AudioRing ring(96000);
    ring.configure(c.rate, 2);
    const int frames = static_cast<int>(c.cushionSamples / 2);
    ring.write(numberedStereo(frames - 1));
    // Priming: silence, and nothing is taken from the ring.
    EXPECT_THAT(readFrames(ring, 256), Each(0.0f));
    EXPECT_EQ(ring.count(), c.cushionSamples - 2);
    ring.write(numberedStereo(1, frames));
    const auto out = readFrames(ring, 3);
    EXPECT_THAT(out, ElementsAre(value(1), -value(1), value(2), -value(2), value(3), -value(3)));
    EXPECT_FALSE(ring.priming());
    EXPECT_EQ(ring.count(), c.cushionSamples - 6);
  }
}

TEST(AudioRingTest, WritesTakeWholeFramesAndDuplicateMono) {
  struct Case {
    const char* what;
    int channels;
    Bytes bytes;
    std::vector<float> samples;  // what the ring then holds, in order
  };
  const Case cases[] = {
      {"mono", 1, pcm({16384, -32768}), {0.5f, 0.5f, -1.0f, -1.0f}},
      {"stereo", 2, pcm({16384, -32768}), {0.5f, -1.0f}},
      {"stereo with an odd trailing byte",
       2,
       [] {
         Bytes b = pcm({100, 200, 300});
         b.pop_back();
         return b;
       }(),
       {value(100), value(200)}},
      {"less than a stereo frame", 2, pcm({7}), {}},
      {"half a mono sample", 1, Bytes{0x01}, {}},
      {"extremes", 2, pcm({32767, -32767}), {32767.0f / 32768.0f, -32767.0f / 32768.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioRing ring(96000);
    // A cushion of 640 samples at 8 kHz; then the payload.
    ring.configure(8000, c.channels);
    ring.write(Bytes(static_cast<std::size_t>(640 * c.channels), 0));
    ring.write(c.bytes);
    ASSERT_EQ(ring.count(), 640 + c.samples.size());
    readFrames(ring, 320);
    const auto out = readFrames(ring, c.samples.size() / 2);
    EXPECT_EQ(out, c.samples);
  }
}

TEST(AudioRingTest, ABacklogOver250MillisecondsIsCutToTheNewest60) {
  AudioRing ring(96000);
  ring.configure(48000, 2);
  // 300 ms in one payload.
  ring.write(numberedStereo(14400));
  EXPECT_EQ(ring.count(), 5760u);
  // The oldest 11,520 frames are gone.
  auto out = readFrames(ring, 2);
  EXPECT_THAT(out, ElementsAre(value(11521), -value(11521), value(11522), -value(11522)));
  // Exactly 250 ms stays.
  AudioRing full(96000);
  full.configure(48000, 2);
  full.write(numberedStereo(12000));
  EXPECT_EQ(full.count(), 24000u);
  full.write(numberedStereo(1));
  EXPECT_EQ(full.count(), 5760u);
}

TEST(AudioRingTest, AFullRingDropsTheOldestPairFirst) {
  // 500 frames of room at 8 kHz: more than the cushion, less than the 250 ms backlog.
  AudioRing ring(1000);
  ring.configure(8000, 2);
  ring.write(numberedStereo(600));
  EXPECT_EQ(ring.count(), 1000u);
  EXPECT_THAT(readFrames(ring, 1), ElementsAre(value(101), -value(101)));
  // One pair fits, the next two push out the oldest, and the positions wrap around.
  ring.write(numberedStereo(3, 601));
  EXPECT_EQ(ring.count(), 1000u);
  const auto out = readFrames(ring, 500);
  EXPECT_EQ(out[0], value(104));
  EXPECT_EQ(out[1], -value(104));
  EXPECT_EQ(out[998], value(603));
  EXPECT_EQ(out[999], -value(603));
  for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(out[2 * i], value(104 + static_cast<int>(i)));
}

TEST(AudioRingTest, AnUnderrunPlaysWhatIsThereThenSilenceAndPrimesAgain) {
  AudioRing ring(96000);
  ring.configure(48000, 2);
  ring.write(numberedStereo(1920 + 100));
  readFrames(ring, 1920);
  // 100 frames for a request of 512.
  const auto out = readFrames(ring, 512);
  EXPECT_EQ(out[0], value(1921));
  EXPECT_EQ(out[199], -value(2020));
  EXPECT_THAT(std::vector<float>(out.begin() + 200, out.end()), Each(0.0f));
  EXPECT_TRUE(ring.priming());
  // The next read waits for the cushion again.
  ring.write(numberedStereo(1000));
  EXPECT_THAT(readFrames(ring, 10), Each(0.0f));
  EXPECT_EQ(ring.count(), 2000u);

  // A request filled exactly, though it empties the ring, does not prime.
  AudioRing exact(96000);
  exact.configure(48000, 2);
  exact.write(numberedStereo(1920));
  readFrames(exact, 1920);
  EXPECT_EQ(exact.count(), 0u);
  EXPECT_FALSE(exact.priming());
  exact.write(numberedStereo(1, 5));
  EXPECT_THAT(readFrames(exact, 1), ElementsAre(value(5), -value(5)));
  // Nothing asked, nothing done.
  float untouched[2] = {7, 7};
  exact.read(untouched, 0);
  EXPECT_THAT(untouched, ElementsAre(7.0f, 7.0f));
}

TEST(AudioRingTest, ANewConfigurationKeepsTheSamplesAndPrimesAndClearEmpties) {
  AudioRing ring(96000);
  ring.configure(8000, 2);
  ring.write(numberedStereo(400));
  readFrames(ring, 10);
  EXPECT_FALSE(ring.priming());
  ring.configure(8000, 1);
  EXPECT_TRUE(ring.priming());
  EXPECT_EQ(ring.count(), 780u);
  // Mono now: 640 samples of cushion are 320 frames; 780 are buffered, so reading resumes.
  EXPECT_THAT(readFrames(ring, 1), ElementsAre(value(11), -value(11)));
  ring.clear();
  EXPECT_EQ(ring.count(), 0u);
  EXPECT_TRUE(ring.priming());
}

}  // namespace
}  // namespace tessaranth
