#include "stream/screen_capturer.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/x_connection.h"
#include "support/manual_queue.h"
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
    capturer_ = std::make_unique<ScreenCapturer>(display_, queue_, nullptr);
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

  test::XInputLock lock_;  // no other test draws or maps windows meanwhile
  std::string display_;
  Monitor monitor_;
  std::shared_ptr<test::ManualQueue> queue_ = std::make_shared<test::ManualQueue>();
  std::unique_ptr<test::ScreenPainter> painter_;
  std::unique_ptr<ScreenCapturer> capturer_;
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
