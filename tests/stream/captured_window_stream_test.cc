/*
 * Drives a window stream over a fake capture in virtual time and checks which pictures and notices
 * reach its owner. The stream watches its window and looks for damage at each tick. After damage
 * it takes a picture, which goes to onFrame only if its content differs from the last one or the
 * shape is new. An end that the window causes arrives once through onStop, while a failed start is
 * reported through the callback given to start(). The last test uses a real queue instead, to stop
 * a stream while a picture is being taken.
 */
#include "stream/captured_window_stream.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <vector>

#include "base/serial_queue.h"
#include "support/fake_window_capture.h"
#include "support/manual_queue.h"

namespace tessaranth {
namespace {

using test::FakeWindowCapture;
using Kind = WindowCaptureError::Kind;

constexpr std::uint32_t kWindow = 7;
constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kGreen = 0x00ff00;
constexpr double kInterval = 1.0;

// Reads one pixel as 0xRRGGBB from bytes stored blue, green, red; the fourth byte is ignored. Rows
// are found through the stride, which may be larger than width x 4.
std::uint32_t rgbAt(const PixelBuffer& picture, int x, int y) {
  const std::uint8_t* p = picture.plane(0) + y * picture.stride(0) + x * 4;
  return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

struct Frame {
  std::uint64_t hash;
  int width, height;
  std::uint32_t rgb;
};

// A stream over the fake capture on a manual frame queue: ticks happen when the test advances.
class CapturedWindowStreamTest : public ::testing::Test {
 protected:
  // The handlers capture the fixture and not the stream, so a test can copy them onto another
  // stream.
  CapturedWindowStreamTest() {
    capture_->addWindow(kWindow, kRed, 400, 200);
    stream_->onFrame = [this](std::uint64_t hash, std::shared_ptr<const PixelBuffer> picture) {
      frames_.push_back({hash, picture->width(), picture->height(), rgbAt(*picture, 0, 0)});
    };
    stream_->onStop = [this](std::optional<WindowCaptureError> error) { stops_.push_back(error); };
  }

  // Members are destroyed in reverse order, frames_ and stops_ before stream_, so the stream is
  // ended here while the vectors its handlers write to still exist.
  ~CapturedWindowStreamTest() override {
    // The stream's end runs on its queue, which holds the stream's state until then.
    stream_.reset();
    frames_queue_->runUntilIdle();
  }

  // The outer optional tells whether the callback ran at all, the inner one carries its error. If
  // it never ran, the failed expectation marks the test, since the returned nullopt looks like
  // success.
  std::optional<WindowCaptureError> start() {
    std::optional<std::optional<WindowCaptureError>> result;
    stream_->start([&](std::optional<WindowCaptureError> error) { result = error; });
    frames_queue_->advance(Duration::zero());  // the start, and the first tick
    EXPECT_TRUE(result) << "start did not complete";
    return result.value_or(std::nullopt);
  }

  void tick() { frames_queue_->advance(seconds(kInterval)); }

  // The queue and the capture have to be declared before stream_, whose initializer uses both.
  std::shared_ptr<test::ManualQueue> frames_queue_ = std::make_shared<test::ManualQueue>();
  std::shared_ptr<FakeWindowCapture> capture_ = std::make_shared<FakeWindowCapture>();
  std::shared_ptr<WindowStream> stream_ = capturedWindowStreams(frames_queue_, capture_)(
      kWindow, WindowStream::Shape{200, 200, kInterval});
  std::vector<Frame> frames_;
  std::vector<std::optional<WindowCaptureError>> stops_;
};

TEST_F(CapturedWindowStreamTest, TakesAPictureFirstThenOnlyAfterDamageAndHandsOutOnlyChanges) {
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_[0].rgb, kRed);
  // Scaled to fit the shape, proportions kept.
  EXPECT_EQ(frames_[0].width, 200);
  EXPECT_EQ(frames_[0].height, 100);
  // The order matters: with the watch in place before the first picture, drawing that follows the
  // picture is noticed.
  EXPECT_EQ(capture_->calls(), (std::vector<std::string>{"watch 7", "capture 7 200x200"}));

  tick();  // nothing drawn: no picture taken
  EXPECT_EQ(capture_->captures(), 1);

  // Damage only leads to a new capture. The count rises to 2, but the unchanged pixels are held
  // back.
  capture_->draw(kWindow);  // drawn, but the same pixels
  tick();
  EXPECT_EQ(capture_->captures(), 2);
  EXPECT_EQ(frames_.size(), 1u);

  capture_->setColour(kWindow, kGreen);
  tick();
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_EQ(frames_[1].rgb, kGreen);
  EXPECT_NE(frames_[1].hash, frames_[0].hash);
  EXPECT_TRUE(stops_.empty());
}

TEST_F(CapturedWindowStreamTest, ANewShapeHandsOutTheNextPictureEvenWhenUnchanged) {
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_EQ(frames_.size(), 1u);

  stream_->update(WindowStream::Shape{200, 200, kInterval});  // the same shape
  tick();
  EXPECT_EQ(capture_->captures(), 1);

  // Nothing was drawn, so the new shape alone causes this picture. shape() already gives the new
  // value before the queue has run.
  stream_->update(WindowStream::Shape{100, 100, kInterval});
  EXPECT_EQ(stream_->shape().width, 100);
  tick();
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_EQ(frames_[1].width, 100);
  EXPECT_EQ(frames_[1].height, 50);

  // Only the interval changes: the same pixels go out again, at once.
  stream_->update(WindowStream::Shape{100, 100, 2.5});
  frames_queue_->advance(Duration::zero());
  ASSERT_EQ(frames_.size(), 3u);
  EXPECT_EQ(frames_[2].hash, frames_[1].hash);

  // From now on the ticks come every 2.5 s.
  capture_->setColour(kWindow, kGreen);
  frames_queue_->advance(seconds(2.4));
  EXPECT_EQ(frames_.size(), 3u);
  frames_queue_->advance(seconds(0.1));
  EXPECT_EQ(frames_.size(), 4u);
}

TEST_F(CapturedWindowStreamTest, AWindowThatGoesAwayOrFailsEndsTheStreamThroughOnStop) {
  struct Case {
    const char* name;
    std::function<void(FakeWindowCapture&)> act;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"unmapped", [](FakeWindowCapture& c) { c.hide(kWindow); }, Kind::notViewable},
      {"destroyed", [](FakeWindowCapture& c) { c.destroy(kWindow); }, Kind::gone},
      {"a failed capture",
       [](FakeWindowCapture& c) {
         // The prepared failure shows only when a picture is taken, and that needs damage, hence
         // the draw.
         c.failNextCapture({Kind::failed, "refused"});
         c.draw(kWindow);
       },
       Kind::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_ = std::make_shared<FakeWindowCapture>();
    capture_->addWindow(kWindow, kRed);
    // Copied before stream_ is replaced, because the handlers belong to the old stream object.
    auto onFrame = stream_->onFrame;
    auto onStop = stream_->onStop;
    // Each case needs its own stream, as one that has ended does not resume. The old one is
    // released here, and its remaining work runs when start() advances the shared queue.
    stream_ = capturedWindowStreams(frames_queue_, capture_)(kWindow, {200, 200, kInterval});
    stream_->onFrame = onFrame;
    stream_->onStop = onStop;
    frames_.clear();
    stops_.clear();
    ASSERT_EQ(start(), std::nullopt);

    c.act(*capture_);
    tick();
    ASSERT_EQ(stops_.size(), 1u);
    ASSERT_TRUE(stops_[0]);
    EXPECT_EQ(stops_[0]->kind, c.kind);
    EXPECT_EQ(capture_->calls().back(), "unwatch 7");

    // Ended for good: no more looks, pictures or notices.
    const int captures = capture_->captures();
    // Only in this case is the window still there to be drawn on, so fresh damage checks that the
    // ended stream ignores it.
    if (c.kind == Kind::failed) capture_->setColour(kWindow, kGreen);
    tick();
    tick();
    EXPECT_EQ(capture_->captures(), captures);
    // The one picture is from the start; the failed capture added none.
    EXPECT_EQ(frames_.size(), 1u);
    EXPECT_EQ(stops_.size(), 1u);
  }
}

// The window is hidden before the start, so the error comes back through the start callback.
// onStop stays silent, which means an owner hears of the failure once.
TEST_F(CapturedWindowStreamTest, AStartThatFailsReportsOnlyThroughDone) {
  capture_->hide(kWindow);
  auto error = start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, Kind::notViewable);
  tick();
  EXPECT_EQ(capture_->captures(), 0);
  EXPECT_TRUE(frames_.empty());
  EXPECT_TRUE(stops_.empty());
}

TEST_F(CapturedWindowStreamTest, NothingReachesTheOwnerAfterStop) {
  ASSERT_EQ(start(), std::nullopt);
  stream_->stop();
  // stop() empties the handler before it returns, without waiting for the queue to run.
  EXPECT_FALSE(stream_->onFrame);
  capture_->setColour(kWindow, kGreen);
  capture_->hide(kWindow);
  tick();
  tick();
  EXPECT_EQ(frames_.size(), 1u);
  EXPECT_TRUE(stops_.empty());
  EXPECT_EQ(capture_->captures(), 1);
  EXPECT_EQ(capture_->calls().back(), "unwatch 7");
}

TEST_F(CapturedWindowStreamTest, AStopFromInsideOnFrameEndsTheStream) {
  // stop() empties onFrame while this very handler is running, so the picture is recorded first.
  stream_->onFrame = [this](std::uint64_t, std::shared_ptr<const PixelBuffer>) {
    frames_.push_back({});
    stream_->stop();
  };
  ASSERT_EQ(start(), std::nullopt);
  capture_->setColour(kWindow, kGreen);
  tick();
  EXPECT_EQ(frames_.size(), 1u);
  EXPECT_EQ(capture_->captures(), 1);
}

// The capture is held open between two promises so that stop() falls exactly in the middle of it.
// The stream must then drop the finished picture.
TEST(CapturedWindowStreamQueueTest, APictureBeingTakenWhenStopIsCalledNeverReachesTheOwner) {
  auto frames = SerialQueue::make("tessaranth.windows.frames");
  auto capture = std::make_shared<FakeWindowCapture>();
  capture->addWindow(kWindow, kRed);
  std::promise<void> inCapture;
  std::promise<void> resume;
  // A shared future can be copied along with the lambda that holds it, which a plain future
  // cannot.
  auto resumed = resume.get_future().share();
  capture->duringCapture([&inCapture, resumed] {
    // A promise can be fulfilled only once, so a second capture would throw here.
    inCapture.set_value();
    resumed.wait();
  });
  auto stream = capturedWindowStreams(frames, capture)(kWindow, {200, 200, kInterval});
  // Atomic because the handler would run on the queue's thread while the test reads the count on
  // this one.
  std::atomic<int> handedOut{0};
  stream->onFrame = [&](std::uint64_t, std::shared_ptr<const PixelBuffer>) { ++handedOut; };
  stream->start({});

  inCapture.get_future().wait();  // the first tick is taking its picture
  // stop() must not wait for the queue: the tick there is blocked until resume is set below, so
  // waiting would deadlock.
  stream->stop();                 // from this thread, the owner's
  resume.set_value();
  frames->sync([] {});
  frames->sync([] {});  // and the halt that stop() queued
  EXPECT_EQ(handedOut, 0);
  EXPECT_EQ(capture->calls().back(), "unwatch 7");
}

}  // namespace
}  // namespace tessaranth
