#include "stream/screen_capturer.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <set>

#include "platform/readable_watch.h"
#include "platform/x_connection.h"
#include "support/manual_queue.h"
#include "support/process_threads.h"
#include "support/screen_painter.h"
#include "support/test_display.h"

namespace tessaranth {
namespace {

constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kBlue = 0x0000ff;
constexpr std::uint32_t kGrey = 0x808080;

// BT.709 video-range samples of pure red and blue.
struct Yuv {
  int y, cb, cr;
};
constexpr Yuv kRedYuv = {63, 102, 240};
constexpr Yuv kBlueYuv = {32, 240, 118};

Yuv sample(const PixelBuffer& picture, int x, int y) {
  const std::uint8_t* uv = picture.plane(1) + (y / 2) * picture.stride(1) + (x / 2) * 2;
  return Yuv{picture.plane(0)[y * picture.stride(0) + x], uv[0], uv[1]};
}

void expectNear(const Yuv& actual, const Yuv& expected, const char* where) {
  EXPECT_NEAR(actual.y, expected.y, 3) << where;
  EXPECT_NEAR(actual.cb, expected.cb, 3) << where;
  EXPECT_NEAR(actual.cr, expected.cr, 3) << where;
}

// The watch of the capturer's X connection, fired by the test once it has drawn: like the real
// watch it fires only while armed, and only once the server's news is there to read (the
// painter's sync says that the server has handled the drawing, not that our socket holds the
// damage yet).
struct ManualWatch {
  struct Handle final : public ReadableWatch {
    explicit Handle(std::shared_ptr<ManualWatch> w) : watch(std::move(w)) {}
    ~Handle() override { watch->readable = nullptr; }
    void rearm() override { watch->armed = true; }
    std::shared_ptr<ManualWatch> watch;
  };

  std::shared_ptr<Executor> queue;
  std::function<void()> readable;
  int fd = -1;
  bool armed = true;

  static ReadableWatchFactory factory(std::shared_ptr<ManualWatch> shared) {
    return [shared](int fd, std::shared_ptr<Executor> queue, std::function<void()> readable) {
      shared->fd = fd;
      shared->queue = std::move(queue);
      shared->readable = std::move(readable);
      shared->armed = true;
      return std::make_unique<Handle>(shared);
    };
  }
  // `news` false: a wake with nothing to read, as a reply that the capture itself read causes.
  void fire(bool news = true) {
    ASSERT_TRUE(readable);
    ASSERT_TRUE(armed);
    if (news) {
      pollfd ready{fd, POLLIN, 0};
      ASSERT_EQ(::poll(&ready, 1, 10'000), 1) << "the server sent the capture nothing";
    }
    armed = false;
    queue->async(readable);
  }
};

// A capturer on the test display, paced by a manual queue: each step() is one frame interval.
class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = test::testDisplay();
    auto opened = XConnection::open(display_);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XConnection>>(opened));
    auto monitors = std::get<std::unique_ptr<XConnection>>(opened)->monitors();
    ASSERT_FALSE(monitors.empty());
    monitor_ = monitors[0];
    painter_ = std::make_unique<test::ScreenPainter>(display_);
    connections_ = std::make_shared<CaptureConnections>(display_, queue_->sharedClock());
    capturer_ =
        ScreenCapturer::make(display_, queue_, nullptr, ManualWatch::factory(watch_), connections_);
    capturer_->onFrame = [this](const ScreenCapturer::Frame& frame) { frames_.push_back(frame); };
  }
  void TearDown() override {
    capturer_.reset();
    queue_->runUntilIdle();
  }

  ScreenCapturer::Config config(int width, int height) {
    ScreenCapturer::Config c;
    c.displayID = monitor_.id;
    c.width = width;
    c.height = height;
    c.fps = 30;
    c.showsCursor = false;
    return c;
  }
  void start(const ScreenCapturer::Config& c) {
    std::optional<std::optional<std::string>> result;
    capturer_->start(c, [&](std::optional<std::string> error) { result = error; });
    queue_->runUntilIdle();
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(*result, std::nullopt);
  }
  void step(int intervals = 1) { queue_->advance(seconds(intervals / 30.0 + 0.001)); }
  // What the server does once it has something for the capturer: the watch fires, and the
  // capture queue runs without any time passing.
  void serverSent(bool news = true) {
    painter_->sync();
    watch_->fire(news);
    queue_->runUntilIdle();
  }
  double now() const { return toSeconds(queue_->clock().now().time_since_epoch()); }

  test::XInputLock lock_;  // no other test draws or maps windows meanwhile
  std::string display_;
  Monitor monitor_;
  std::shared_ptr<test::ManualQueue> queue_ = std::make_shared<test::ManualQueue>();
  std::shared_ptr<ManualWatch> watch_ = std::make_shared<ManualWatch>();
  std::unique_ptr<test::ScreenPainter> painter_;
  std::shared_ptr<CaptureConnections> connections_;
  ScreenCapturer::Owned capturer_;
  std::vector<ScreenCapturer::Frame> frames_;
};

TEST_F(CaptureFixture, DeliversThePatternAsNv12ThenOnlyChanges) {
  painter_->fill(0, 0, monitor_.width / 2, monitor_.height, kRed);
  painter_->fill(monitor_.width / 2, 0, monitor_.width - monitor_.width / 2, monitor_.height,
                 kBlue);
  start(config(640, 360));
  step();
  ASSERT_EQ(frames_.size(), 1u);
  const auto& first = frames_[0];
  ASSERT_EQ(first.pixelBuffer->width(), 640);
  ASSERT_EQ(first.pixelBuffer->height(), 360);
  EXPECT_EQ(first.changed, 1.0);
  EXPECT_EQ(first.extent, Rect::unit());
  EXPECT_GT(first.arrivedAt, 0);
  EXPECT_GE(first.readyAt, first.arrivedAt);
  expectNear(sample(*first.pixelBuffer, 100, 180), kRedYuv, "left");
  expectNear(sample(*first.pixelBuffer, 540, 180), kBlueYuv, "right");

  // Nothing drawn: no picture, however long.
  step(10);
  EXPECT_EQ(frames_.size(), 1u);

  // The left half repainted: half of the picture changed.
  painter_->fill(0, 0, monitor_.width / 2, monitor_.height, kGrey);
  step();
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_DOUBLE_EQ(frames_[1].changed, 0.5);
  EXPECT_NEAR(sample(*frames_[1].pixelBuffer, 100, 180).y, 16 + 219 * 128 / 255, 3);
}

TEST_F(CaptureFixture, DamageIsGrabbedWhenItArrivesAndHeldBackAtMostAnInterval) {
  painter_->fill(0, 0, monitor_.width, monitor_.height, kBlue);
  start(config(320, 180));
  step();
  ASSERT_EQ(frames_.size(), 1u);
  step(3);
  ASSERT_EQ(frames_.size(), 1u);

  // A change long after the last picture goes out at once, with no timer tick in between.
  painter_->fill(0, 0, monitor_.width, monitor_.height, kRed);
  serverSent();
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_DOUBLE_EQ(frames_[1].arrivedAt, now());
  expectNear(sample(*frames_[1].pixelBuffer, 160, 90), kRedYuv, "at once");

  // Changes right after a picture are held back, the next picture at least half an interval
  // and at most one interval after the last, and each shows the newest drawing.
  for (int i = 0; i < 4; ++i) {
    const std::size_t before = frames_.size();
    const double last = frames_.back().arrivedAt;
    painter_->fill(0, 0, monitor_.width, monitor_.height, i % 2 ? kRed : kGrey);
    serverSent();
    EXPECT_EQ(frames_.size(), before) << i;
    for (int ms = 0; ms < 40 && frames_.size() == before; ++ms) queue_->advance(seconds(0.001));
    ASSERT_EQ(frames_.size(), before + 1) << i;
    const double gap = frames_.back().arrivedAt - last;
    EXPECT_GE(gap, 1 / 60.0 - 1e-6) << i;
    EXPECT_LE(gap, 1 / 30.0 + 1e-6) << i;
    if (i % 2) {
      expectNear(sample(*frames_.back().pixelBuffer, 160, 90), kRedYuv, "held back");
    } else {
      EXPECT_NEAR(sample(*frames_.back().pixelBuffer, 160, 90).y, 16 + 219 * 128 / 255, 3) << i;
    }
  }
  // Once the credit is spent, a lone change right after a picture waits a whole interval but
  // for the eighth that lets the pacing fall into step with a screen changing at the frame rate.
  EXPECT_NEAR(frames_.back().arrivedAt - frames_[frames_.size() - 2].arrivedAt, 7 / 8.0 / 30.0,
              1e-6);

  // A wake with nothing new sends nothing.
  step(2);
  serverSent(false);
  step(2);
  EXPECT_EQ(frames_.size(), 6u);
}

TEST_F(CaptureFixture, ABurstOfChangesNeverOutrunsTheFrameRate) {
  start(config(320, 180));
  step();
  frames_.clear();
  // Four changes per frame interval for 30 intervals, each reported at once.
  const double begin = now();
  for (int i = 0; i < 120; ++i) {
    painter_->fill(0, 0, monitor_.width / 4, monitor_.height / 4, i % 2 ? kRed : kBlue);
    serverSent();
    queue_->advance(seconds(1 / 120.0));
    // The pipeline lets go of pictures it has encoded; only the newest is kept here.
    for (std::size_t k = 0; k + 1 < frames_.size(); ++k) frames_[k].pixelBuffer.reset();
  }
  step();
  const double end = now();
  const int intervals = static_cast<int>((end - begin) * 30);
  EXPECT_GE(frames_.size(), static_cast<std::size_t>(intervals - 1));
  // Never more than fps + 1 in any second, never two within half an interval, and (the changes
  // coming faster than the frame rate) one per interval once the credit is spent.
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    std::size_t inSecond = 0;
    for (std::size_t k = i; k < frames_.size(); ++k) {
      if (frames_[k].arrivedAt - frames_[i].arrivedAt < 1.0) ++inSecond;
    }
    EXPECT_LE(inSecond, 31u) << i;
    if (i > 0) {
      EXPECT_GE(frames_[i].arrivedAt - frames_[i - 1].arrivedAt, 1 / 60.0 - 1e-6) << i;
    }
  }
  ASSERT_GE(frames_.size(), 6u);
  for (std::size_t i = frames_.size() - 4; i + 1 < frames_.size(); ++i)
    EXPECT_NEAR(frames_[i].arrivedAt - frames_[i - 1].arrivedAt, 1 / 30.0, 1e-6) << i;
  // The last change (odd: red) is in the last picture.
  expectNear(sample(*frames_.back().pixelBuffer, 20, 20), kRedYuv, "last change");
}

TEST_F(CaptureFixture, ReusesItsBuffersAndRestartsOnlyForNewSizes) {
  start(config(320, 180));
  std::set<const PixelBuffer*> seen;
  for (int i = 0; i < 12; ++i) {
    painter_->fill(0, 0, 64, 64, i % 2 ? kRed : kBlue);
    step();
    ASSERT_EQ(frames_.size(), static_cast<std::size_t>(i + 1));
    seen.insert(frames_.back().pixelBuffer.get());
    frames_.back().pixelBuffer.reset();  // the pipeline lets go of pictures it has encoded
  }
  EXPECT_LE(seen.size(), 6u);

  // A new size on the same display changes the running capture in place and owes a picture.
  start(config(640, 360));
  step();
  ASSERT_EQ(frames_.size(), 13u);
  EXPECT_EQ(frames_.back().pixelBuffer->width(), 640);
}

TEST_F(CaptureFixture, CroppingMovesTheRegionWithoutARestart) {
  painter_->fill(0, 0, monitor_.width / 2, monitor_.height, kRed);
  painter_->fill(monitor_.width / 2, 0, monitor_.width - monitor_.width / 2, monitor_.height,
                 kBlue);
  auto c = config(320, 360);
  c.crop = true;
  c.source = Rect{0.5, 0, 0.5, 1};
  start(c);
  step();
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_[0].extent, (Rect{0.5, 0, 0.5, 1}));
  expectNear(sample(*frames_[0].pixelBuffer, 160, 180), kBlueYuv, "right half");

  // A move on a static screen re-crops the last picture at once.
  auto moved = c;
  moved.source = Rect{0, 0, 0.5, 1};
  moved.seq = 4;
  EXPECT_TRUE(moved.differsOnlyBySource(capturer_->config()));
  capturer_->move(moved);
  queue_->runUntilIdle();
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_TRUE(frames_[1].moved);
  EXPECT_EQ(frames_[1].changed, 1.0);
  EXPECT_EQ(frames_[1].seq, 4);
  expectNear(sample(*frames_[1].pixelBuffer, 160, 180), kRedYuv, "left half");

  // Only the sequence number: nothing is re-cropped, the stream is reused.
  auto renumbered = moved;
  renumbered.seq = 5;
  start(renumbered);
  EXPECT_EQ(frames_.size(), 2u);
  // Damage outside the region changes nothing of it.
  painter_->fill(monitor_.width - 10, 0, 10, 10, kGrey);
  step();
  ASSERT_EQ(frames_.size(), 3u);
  EXPECT_EQ(frames_[2].changed, 0.0);
  EXPECT_EQ(frames_[2].seq, 5);
}

// A start that was prepared for (while the encoder opened) hands over the picture grabbed then
// at once, and what changed since follows as the next picture.
TEST_F(CaptureFixture, APreparedStartHandsOverItsFirstPictureAtOnce) {
  painter_->fill(0, 0, monitor_.width, monitor_.height, kBlue);
  painter_->sync();
  const auto c = config(320, 180);
  capturer_->prepare(c);
  queue_->runUntilIdle();
  EXPECT_TRUE(frames_.empty());
  EXPECT_FALSE(capturer_->config());
  painter_->fill(0, 0, monitor_.width, monitor_.height, kRed);
  painter_->sync();
  start(c);
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_[0].changed, 1.0);
  EXPECT_EQ(frames_[0].pixelBuffer->width(), 320);
  expectNear(sample(*frames_[0].pixelBuffer, 160, 90), kBlueYuv, "as prepared");
  step();
  ASSERT_EQ(frames_.size(), 2u);
  expectNear(sample(*frames_[1].pixelBuffer, 160, 90), kRedYuv, "the change since");
  // Then as any start: changes only.
  step(3);
  EXPECT_EQ(frames_.size(), 2u);
}

// A start of another size than prepared for uses the prepared connection but grabs anew.
TEST_F(CaptureFixture, APreparationForAnotherSizeGrabsAnew) {
  painter_->fill(0, 0, monitor_.width, monitor_.height, kBlue);
  painter_->sync();
  capturer_->prepare(config(320, 180));
  queue_->runUntilIdle();
  start(config(160, 90));
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_[0].pixelBuffer->width(), 160);
  expectNear(sample(*frames_[0].pixelBuffer, 80, 45), kBlueYuv, "grabbed at the start");
}

// A prepared display that the start does not ask for is let go; the start still works.
TEST_F(CaptureFixture, APreparationForAnotherDisplayIsLetGo) {
  auto other = config(320, 180);
  other.displayID = 0xfffffff0;
  capturer_->prepare(other);
  queue_->runUntilIdle();
  start(config(320, 180));
  step();
  ASSERT_EQ(frames_.size(), 1u);
}

// A stopped capture's connection is kept for the next, and while it waits it watches nothing:
// drawing sends it no events that would pile up.
TEST_F(CaptureFixture, AStoppedCaptureKeepsItsConnectionIdleForTheNext) {
  start(config(320, 180));
  step();
  ASSERT_EQ(frames_.size(), 1u);
  capturer_->stop();
  queue_->runUntilIdle();

  auto taken = connections_->take();
  ASSERT_TRUE(std::holds_alternative<XScreenGrabber::Parts>(taken));
  auto kept = std::move(std::get<XScreenGrabber::Parts>(taken));
  ASSERT_TRUE(kept.connection->healthy());
  EXPECT_TRUE(kept.segment);
  painter_->fill(0, 0, monitor_.width, monitor_.height, kGrey);
  painter_->sync();
  ASSERT_FALSE(kept.connection->monitors().empty());  // a round trip: all the server sent is in
  EXPECT_EQ(kept.connection->discardEvents(), 0u);
  const XConnection* keptAddress = kept.connection.get();
  connections_->giveBack(std::move(kept));

  // The next start runs on it: a take meanwhile gets a new connection.
  start(config(320, 180));
  step();
  ASSERT_EQ(frames_.size(), 2u);
  auto fresh = connections_->take();
  ASSERT_TRUE(std::holds_alternative<XScreenGrabber::Parts>(fresh));
  EXPECT_NE(std::get<XScreenGrabber::Parts>(fresh).connection.get(), keptAddress);
  EXPECT_FALSE(std::get<XScreenGrabber::Parts>(fresh).segment);
}

// The idle connection's segment is kept for a stream that follows soon, then let go.
TEST_F(CaptureFixture, AStoppedCapturesSegmentIsLetGoAfterAWhile) {
  start(config(320, 180));
  step();
  ASSERT_EQ(frames_.size(), 1u);
  capturer_->stop();
  queue_->runUntilIdle();
  EXPECT_TRUE(connections_->holdsSegment());
  // A start within the while takes it along, and gives it back when it stops.
  queue_->manualClock().advance(CaptureConnections::kSegmentLinger / 2);
  start(config(320, 180));
  EXPECT_FALSE(connections_->holdsSegment());
  capturer_->stop();
  queue_->runUntilIdle();
  queue_->manualClock().advance(CaptureConnections::kSegmentLinger / 2 + seconds(0.01));
  EXPECT_TRUE(connections_->holdsSegment()) << "the while begins at the last stop";
  queue_->manualClock().advance(CaptureConnections::kSegmentLinger / 2);
  EXPECT_FALSE(connections_->holdsSegment());
  // The connection stays, and a start after it makes a new segment.
  start(config(320, 180));
  step();
  EXPECT_EQ(frames_.size(), 2u);
}

// However long the capture queue is kept from running (every core busy), one frame-rate tick waits
// on it: a capture slower than its frame rate never builds a backlog in front of a stop or its end.
TEST_F(CaptureFixture, AQueueKeptWaitingHoldsOneTickNotABacklog) {
  start(config(320, 180));
  step();
  ASSERT_EQ(frames_.size(), 1u);
  queue_->manualClock().advance(seconds(1));  // 30 intervals pass; the queue runs nothing
  EXPECT_EQ(queue_->pending(), 1u);
  queue_->runUntilIdle();
  step();  // and the ticks go on
  EXPECT_EQ(queue_->pending(), 0u);
  queue_->manualClock().advance(seconds(0.04));
  EXPECT_EQ(queue_->pending(), 1u);
}

// The owner lets go while pictures are owed: it waits for the capture queue only a moment (here
// the queue runs nothing meanwhile), and the queue ends the capture after the work queued before,
// delivers nothing more, ends the crop's threads and gives the connection back.
TEST_F(CaptureFixture, DroppingTheCapturerHandsItsEndToTheCaptureQueue) {
  constexpr const char* kCropThread = "tessaranth.crop";
  start(config(320, 180));
  step();
  ASSERT_EQ(frames_.size(), 1u);
  const int bandThreads = test::threadsNamed(0, kCropThread);
  ASSERT_GT(bandThreads, 0) << "the scaled picture is cropped in bands";
  painter_->fill(0, 0, monitor_.width, monitor_.height, kGrey);
  painter_->sync();
  queue_->manualClock().advance(seconds(0.1));  // a tick is owed; the queue runs nothing

  capturer_.reset();
  EXPECT_GT(queue_->pending(), 0u) << "the end was not left to the capture queue";
  EXPECT_EQ(test::threadsNamed(0, kCropThread), bandThreads);
  queue_->runUntilIdle();
  EXPECT_EQ(frames_.size(), 1u) << "a picture after the owner let go";
  EXPECT_EQ(test::threadsNamed(0, kCropThread), 0);
  auto taken = connections_->take();
  ASSERT_TRUE(std::holds_alternative<XScreenGrabber::Parts>(taken));
  EXPECT_TRUE(std::get<XScreenGrabber::Parts>(taken).segment) << "the connection came back";
}

TEST_F(CaptureFixture, UnknownDisplayFailsAfterTwentyAttempts) {
  auto c = config(320, 180);
  c.displayID = 0xfffffff0;
  std::optional<std::optional<std::string>> result;
  capturer_->start(c, [&](std::optional<std::string> error) { result = error; });
  queue_->runUntilIdle();
  queue_->advance(seconds(2.7));
  EXPECT_FALSE(result.has_value());
  queue_->advance(seconds(0.2));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "badMessage(\"display 4294967280 not shareable\")");
}

TEST(ScreenCapturerTest, ChangedFraction) {
  const XRect content{0, 0, 100, 100};
  struct Case {
    const char* name;
    std::optional<std::vector<XRect>> dirty;
    Rect region;
    double expected;
  };
  const std::vector<Case> cases = {
      {"no information", std::nullopt, Rect::unit(), 1.0},
      {"empty list", std::vector<XRect>{}, Rect::unit(), 0.0},
      {"half", std::vector<XRect>{{0, 0, 50, 100}}, Rect::unit(), 0.5},
      {"half of a region", std::vector<XRect>{{50, 0, 25, 100}}, Rect{0.5, 0, 0.5, 1}, 0.5},
      {"outside the region", std::vector<XRect>{{0, 0, 40, 40}}, Rect{0.5, 0.5, 0.5, 0.5}, 0.0},
      {"overlaps count twice, capped", std::vector<XRect>{{0, 0, 80, 100}, {0, 0, 80, 100}},
       Rect::unit(), 1.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ScreenCapturer::changedFraction(c.dirty, content, c.region), c.expected)
        << c.name;
}

TEST(ScreenCapturerTest, ConfigEqualityIgnoresSeq) {
  ScreenCapturer::Config a;
  a.crop = true;
  a.width = 100;
  auto b = a;
  b.seq = 9;
  EXPECT_EQ(a, b);
  EXPECT_FALSE(b.differsOnlyBySource(a));
  b.source = Rect{0, 0, 0.5, 0.5};
  EXPECT_TRUE(b.differsOnlyBySource(a));
  EXPECT_FALSE(b.differsOnlyBySource(std::nullopt));
  b.width = 200;
  EXPECT_FALSE(b.differsOnlyBySource(a));
  auto noCrop = a;
  noCrop.crop = false;
  auto noCropMoved = noCrop;
  noCropMoved.source = Rect{0, 0, 0.5, 0.5};
  EXPECT_FALSE(noCropMoved.differsOnlyBySource(noCrop));
}

TEST(RegionCropperTest, PixelCropRounding) {
  auto a = RegionPlanner::pixelCrop(Rect{0.25, 0.5, 0.25, 0.125}, 1000, 800);
  EXPECT_EQ(a.crop, (Rect{250, 400, 250, 100}));
  EXPECT_EQ(a.extent, (Rect{0.25, 0.5, 0.25, 0.125}));
  auto b = RegionPlanner::pixelCrop(Rect{0.5, 0.5, 0.001, 0.001}, 1000, 800);
  EXPECT_EQ(b.crop, (Rect{500, 400, 2, 2}));
}

TEST(RegionCropperTest, PoolIsRemadeOnlyForANewSize) {
  std::vector<std::uint8_t> pixels(64 * 48 * 4, 0x80);
  BgrxView native{pixels.data(), 64 * 4, 64, 48};
  RegionCropper cropper;
  auto first = cropper.crop(native, Rect::unit(), 32, 24);
  ASSERT_TRUE(first);
  const PixelBufferPool* pool = cropper.pool();
  auto second = cropper.crop(native, Rect::unit(), 32, 24);
  EXPECT_EQ(cropper.pool(), pool);
  EXPECT_NE(first->picture, second->picture);
  first.reset();
  second.reset();
  EXPECT_TRUE(cropper.crop(native, Rect::unit(), 16, 16));
  EXPECT_EQ(cropper.pool()->width(), 16);
}

}  // namespace
}  // namespace tessaranth
