#include "platform/picture_feed.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <set>

#include "support/decoded_frames.h"
#include "support/recording_picture_sink.h"

namespace tessaranth {
namespace {

DecodedFrame frameAt(std::uint64_t pts, int y = 128) {
  return test::uniformFrame(AV_PIX_FMT_YUV420P, 96, 64, y, 128, 128, false, pts);
}

TEST(PictureFeedTest, PresentsAtTheSinksSizeAndReconvertsTheKeptFrameOnResize) {
  auto sink = std::make_shared<test::RecordingPictureSink>(ScreenSize{48, 32});
  PictureFeed feed;
  feed.setSink(sink);
  feed.show(frameAt(10));
  ASSERT_EQ(sink->presents(), 1u);
  EXPECT_EQ(sink->latest()->width, 48);
  EXPECT_EQ(sink->latest()->height, 32);
  EXPECT_EQ(sink->latest()->ptsMicros, 10u);

  // The same size: nothing to do.
  feed.refresh();
  EXPECT_EQ(sink->presents(), 1u);
  // A new size: the kept frame again, with no new frame from the decoder.
  sink->setWantedSize({120, 80});
  feed.refresh();
  ASSERT_EQ(sink->presents(), 2u);
  EXPECT_EQ(sink->latest()->width, 120);
  EXPECT_EQ(sink->latest()->height, 80);
  EXPECT_EQ(sink->latest()->ptsMicros, 10u);
}

TEST(PictureFeedTest, ASinkWithoutASizeGetsThePictureOnceItHasOne) {
  auto sink = std::make_shared<test::RecordingPictureSink>();
  PictureFeed feed;
  feed.setSink(sink);
  feed.show(frameAt(1));
  feed.show(frameAt(2));
  EXPECT_EQ(sink->presents(), 0u);
  sink->setWantedSize({30, 20});
  feed.refresh();
  ASSERT_EQ(sink->presents(), 1u);
  EXPECT_EQ(sink->latest()->ptsMicros, 2u);
}

TEST(PictureFeedTest, ANewSinkGetsTheKeptPictureAndClearRemovesIt) {
  PictureFeed feed;
  feed.show(frameAt(5));
  auto sink = std::make_shared<test::RecordingPictureSink>(ScreenSize{20, 20});
  feed.setSink(sink);
  ASSERT_EQ(sink->presents(), 1u);
  EXPECT_EQ(sink->latest()->ptsMicros, 5u);
  feed.clear();
  ASSERT_EQ(sink->presents(), 2u);
  EXPECT_EQ(sink->latest(), nullptr);
  // Nothing kept: a resize brings nothing back.
  sink->setWantedSize({40, 40});
  feed.refresh();
  EXPECT_EQ(sink->presents(), 2u);
}

// A window that draws at its own pace holds the picture on screen and at most one waiting; the
// feed turns every frame into a picture with its three buffers, never writing into one the sink
// still holds, and never allocates a fourth.
TEST(PictureFeedTest, ThreeBuffersServeSixHundredFramesWhateverTheDrawingPace) {
  auto sink = std::make_shared<test::RecordingPictureSink>(ScreenSize{64, 40});
  PictureFeed feed;
  feed.setSink(sink);
  std::set<const std::uint8_t*> pixelBuffers;
  for (int i = 0; i < 600; ++i) {
    // Sizes change now and then, as a window being resized does.
    if (i % 150 == 149) sink->setWantedSize({64 + i / 10, 40 + i / 20});
    feed.show(frameAt(static_cast<std::uint64_t>(i), 16 + i % 200));
    ASSERT_EQ(sink->presents(), static_cast<std::size_t>(i) + 1);
    pixelBuffers.insert(sink->latest()->pixels.data());
    // Draws every frame, every other frame, or one in three.
    const int pace = i < 200 ? 1 : i < 400 ? 2 : 3;
    if (i % pace == 0) sink->draw();
  }
  EXPECT_EQ(sink->aliased(), 0u);
  const auto addresses = sink->addresses();
  EXPECT_EQ(std::set<const ScreenPicture*>(addresses.begin(), addresses.end()).size(),
            PictureFeed::kBuffers);
  // Each buffer's pixels move only when a new size needs more room.
  EXPECT_LE(pixelBuffers.size(), PictureFeed::kBuffers * 5);
}

}  // namespace
}  // namespace tessaranth
