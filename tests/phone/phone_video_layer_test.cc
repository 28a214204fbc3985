/*
 * Drives the layer that decodes compressed phone video and hands pictures to a sink. Samples go in
 * through enqueue, are worked off on a queue, and come out as presents counted by a recording
 * sink. The first test lets the layer run on its own queue and waits for each picture; the others
 * pass in a manual queue, so they decide when waiting samples are decoded and can look at the
 * status in between. A failure and a backlog are separate states, and a flush ends both.
 */
#include "phone/phone_video_layer.h"

#include <gtest/gtest.h>

#include "support/crafted_h264.h"
#include "support/manual_queue.h"
#include "support/recording_picture_sink.h"
#include "support/video_clip.h"

namespace tessaranth {
namespace {

// Encoding is costly, so the clips are made once and shared by the tests. The first call encodes
// both, whichever codec it asks for.
const test::VideoClip& clip(VideoCodec codec) {
  static const test::VideoClip h264 = test::encodeClip(VideoCodec::h264, 360, 800, 3);
  static const test::VideoClip hevc = test::encodeClip(VideoCodec::hevc, 256, 512, 2);
  return codec == VideoCodec::hevc ? hevc : h264;
}

// A stream of 8192 × 8192 pictures: above the layer's 40 megapixels.
CompressedSample hugeSample() {
  // The arguments count macroblocks of 16 pixels: 512 × 16 = 8192 each way, about 67 megapixels.
  const test::CraftedH264 huge = test::craftH264(512, 512);
  CompressedSample sample;
  // A 4-byte big-endian length stands before the slice. Only its last byte is filled in, so the
  // slice has to stay below 256 bytes.
  sample.data = {0, 0, 0, static_cast<std::uint8_t>(huge.idrSlice.size())};
  sample.data.insert(sample.data.end(), huge.idrSlice.begin(), huge.idrSlice.end());
  sample.notSync = false;
  sample.parameterSets = std::vector<std::vector<std::uint8_t>>{huge.sps, huge.pps};
  return sample;
}

TEST(PhoneVideoLayerTest, ThePatternReachesTheSinkAndNewSetsOpenANewDecoder) {
  auto layer = PhoneVideoLayer::make();
  auto sink = std::make_shared<test::RecordingPictureSink>(ScreenSize{180, 400});
  layer->setSink(sink);
  // Counts on across both codecs, because the sink's own count does not start again when the
  // decoder changes.
  std::size_t presents = 0;
  for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
    const test::VideoClip& source = clip(codec);
    for (std::size_t i = 0; i < source.frames.size(); ++i) {
      layer->enqueue(source.sample(i));
      ASSERT_TRUE(sink->waitFor(++presents)) << displayName(codec) << " frame " << i;
      const auto picture = sink->latest();
      ASSERT_TRUE(picture);
      EXPECT_EQ(picture->ptsMicros, source.frames[i].ptsMicros);
      // Both codecs are lossy, so the picture is compared by its signal-to-noise ratio in decibels
      // and not byte for byte.
      EXPECT_GE(test::psnr(*picture, test::scaled(source.sources[i], 180, 400)), 30.0)
          << displayName(codec) << " frame " << i;
      sink->draw();
    }
  }
  EXPECT_FALSE(layer->status().failed);
  EXPECT_EQ(sink->aliased(), 0u);

  // A resize converts the last picture again.
  sink->setWantedSize({90, 200});
  layer->sinkResized();
  ASSERT_TRUE(sink->waitFor(++presents));
  EXPECT_EQ(sink->latest()->width, 90);
  EXPECT_EQ(sink->latest()->ptsMicros, clip(VideoCodec::hevc).frames.back().ptsMicros);
}

// A stream declaring more than 40 megapixels fails the layer with libavcodec's text and shows
// nothing; samples after it are dropped until a flush, after
// which a key frame shows again.
TEST(PhoneVideoLayerTest, ADecoderErrorFailsTheLayerUntilAFlush) {
  auto queue = std::make_shared<test::ManualQueue>();
  auto layer = PhoneVideoLayer::make(queue);
  auto sink = std::make_shared<test::RecordingPictureSink>(ScreenSize{36, 80});
  layer->setSink(sink);
  const test::VideoClip& good = clip(VideoCodec::h264);

  // Both samples are queued before anything runs, so the good key frame is already waiting when
  // the huge one fails. It must be dropped all the same, which the zero presents below show.
  layer->enqueue(hugeSample());
  layer->enqueue(good.sample(0));
  queue->runUntilIdle();
  const PhoneVideoLayer::Status failed = layer->status();
  EXPECT_TRUE(failed.failed);
  EXPECT_EQ(failed.error, "Invalid data found when processing input");
  EXPECT_FALSE(failed.needsFlush);
  EXPECT_EQ(sink->presents(), 0u);

  layer->flush(false);
  // The status is clear as soon as flush returns, before the queue has run.
  EXPECT_FALSE(layer->status().failed);
  EXPECT_EQ(layer->status().error, "");
  layer->enqueue(good.sample(0));
  queue->runUntilIdle();
  EXPECT_EQ(sink->presents(), 1u);
  EXPECT_FALSE(layer->status().failed);
}

TEST(PhoneVideoLayerTest, MoreThanEightWaitingNeedsAFlushThatDropsThem) {
  auto queue = std::make_shared<test::ManualQueue>();
  auto layer = PhoneVideoLayer::make(queue);
  auto sink = std::make_shared<test::RecordingPictureSink>(ScreenSize{36, 80});
  layer->setSink(sink);
  const test::VideoClip& source = clip(VideoCodec::h264);
  // Runs what is queued so far. From here the queue stands still, so each enqueue leaves one more
  // sample waiting.
  queue->runUntilIdle();

  for (int i = 0; i < 8; ++i) layer->enqueue(source.sample(0));
  EXPECT_FALSE(layer->needsFlush());
  EXPECT_EQ(layer->status().error, "");
  // The ninth sample crosses the limit. The flag and its text are set within enqueue itself,
  // though the queue has not run, and the count includes this sample.
  layer->enqueue(source.sample(0));
  EXPECT_TRUE(layer->needsFlush());
  EXPECT_FALSE(layer->status().failed);
  EXPECT_EQ(layer->status().error, "behind by 9 frames");

  layer->flush(false);
  EXPECT_FALSE(layer->needsFlush());
  queue->runUntilIdle();
  EXPECT_EQ(sink->presents(), 0u);
  // The picture on screen stays through a plain flush and goes with removeImage.
  layer->enqueue(source.sample(0));
  queue->runUntilIdle();
  ASSERT_EQ(sink->presents(), 1u);
  layer->flush(false);
  queue->runUntilIdle();
  EXPECT_NE(sink->latest(), nullptr);
  layer->flush(true);
  queue->runUntilIdle();
  EXPECT_EQ(sink->latest(), nullptr);
}

}  // namespace
}  // namespace tessaranth
