// A streamed display that changes mode mid-stream, 1920x1080 to 1280x720 and back, and the other
// way round: the capture and the whole stream go on with the whole new screen. On the Xorg
// dummy-driver server of the "streamx" fixture, which changes its screen size for real (the
// Xvfb of the other capture tests stays as it is under them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "base/serial_queue.h"
#include "platform/randr_screen.h"
#include "platform/x_connection.h"
#include "stream/display_controller.h"
#include "stream/pipeline_displays.h"
#include "stream/randr_display_platform.h"
#include "stream/screen_capturer.h"
#include "stream/stream_pipeline_factory.h"
#include "support/manual_queue.h"
#include "support/screen_painter.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/video_decoder_probe.h"
#include "wire/byte_reader.h"

namespace tessaranth {
namespace {

// BT.709 video-range samples.
struct Yuv {
  int y, cb, cr;
};

struct Colour {
  std::uint32_t rgb;
  Yuv yuv;
};
constexpr Colour kRed{0xff0000, {63, 102, 240}};
constexpr Colour kBlue{0x0000ff, {32, 240, 118}};
constexpr Colour kGrey{0x808080, {126, 128, 128}};

// One step of a test: the screen's size and what it shows, a background with a marker in the
// bottom right eighth. Each step has colours of its own, so a picture of an earlier step, or of
// a corner of this one, never passes for this one.
struct Screen {
  int width;
  int height;
  Colour background;
  Colour marker;
};

// Large first (shrink, then grow back) or small first (grow, then shrink back).
const std::vector<Screen> kLargeFirst = {
    {1920, 1080, kGrey, kRed}, {1280, 720, kBlue, kRed}, {1920, 1080, kRed, kBlue}};
const std::vector<Screen> kSmallFirst = {
    {1280, 720, kGrey, kRed}, {1920, 1080, kBlue, kRed}, {1280, 720, kRed, kBlue}};

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Where a picture of the whole screen shows what: (0.5, 0.5) the background, (0.94, 0.94) the
// marker. Empty when it shows the screen.
template <typename Sample>
std::string mismatch(const Screen& screen, int width, int height, Sample sample) {
  auto near = [](const Yuv& a, const Yuv& b) {
    return std::abs(a.y - b.y) <= 6 && std::abs(a.cb - b.cb) <= 6 && std::abs(a.cr - b.cr) <= 6;
  };
  auto describe = [](const Yuv& v) {
    return "(" + std::to_string(v.y) + "," + std::to_string(v.cb) + "," + std::to_string(v.cr) +
           ")";
  };
  const Yuv middle = sample(width / 2, height / 2);
  const Yuv corner = sample(width * 94 / 100, height * 94 / 100);
  std::string text;
  if (!near(middle, screen.background.yuv)) text = "middle " + describe(middle);
  if (!near(corner, screen.marker.yuv)) {
    text += (text.empty() ? "" : ", ") + std::string("bottom right ") + describe(corner);
  }
  return text;
}

// The dummy server's lit output, switched between sizes through modes of the test's own (as
// `xrandr --newmode`, `--addmode`, `--output --mode` would), alone on a screen of its size. The
// arrangement is put back and the modes removed at the end.
class OutputSizes {
 public:
  explicit OutputSizes(const std::string& display) {
    auto opened = XConnection::open(display);
    if (!std::holds_alternative<std::unique_ptr<XConnection>>(opened))
      throw std::runtime_error("cannot open " + display);
    connection_ = std::move(std::get<std::unique_ptr<XConnection>>(opened));
    screen_ = std::make_unique<RandrScreen>(connection_);
    before_ = screen_->arrangement();
    if (!before_) throw std::runtime_error("no RandR arrangement on " + display);
    for (const auto& crtc : before_->crtcs) {
      if (crtc.mode != 0 && !crtc.outputs.empty()) {
        crtc_ = crtc.crtc;
        output_ = crtc.outputs.front();
        break;
      }
    }
    if (output_ == 0) throw std::runtime_error("no lit output on " + display);
  }
  ~OutputSizes() {
    screen_->apply(*before_);
    for (const auto& [size, mode] : modes_) {
      screen_->deleteOutputMode(output_, mode);
      screen_->destroyMode(mode);
    }
  }
  OutputSizes(const OutputSizes&) = delete;
  OutputSizes& operator=(const OutputSizes&) = delete;

  // The display's id: its monitor's first output.
  DisplayId id() const { return output_; }

  // Switches the output off, the screen keeping its size. Empty on success, else why not.
  std::string off() {
    RandrArrangement next = *screen_->arrangement();
    for (auto& crtc : next.crtcs) crtc.mode = 0;
    if (int code = screen_->apply(next)) return "RandR refused (" + std::to_string(code) + ")";
    for (const auto& monitor : connection_->monitors()) {
      if (monitor.id == output_) return "the monitor is still listed";
    }
    return {};
  }

  // Shows the output alone at width x height, on a screen of that size. Empty on success, else
  // why not.
  std::string show(int width, int height) {
    auto& mode = modes_[{width, height}];
    if (mode == 0) {
      const std::string name =
          "test-resize-" + std::to_string(::getpid()) + "-" + sizeText(width, height);
      auto made = screen_->createMode(name, width, height, 60);
      if (!made) return "the server made no mode " + name;
      mode = *made;
      if (!screen_->addOutputMode(output_, mode)) return "the output refused mode " + name;
    }
    RandrArrangement next = *screen_->arrangement();
    for (auto& crtc : next.crtcs) {
      if (crtc.crtc != crtc_) {
        crtc.mode = 0;
        continue;
      }
      crtc.mode = mode;
      crtc.x = 0;
      crtc.y = 0;
      crtc.rotation = 1;
      crtc.outputs = {output_};
      crtc.width = width;
      crtc.height = height;
    }
    next.width = width;
    next.height = height;
    std::tie(next.mmWidth, next.mmHeight) = screenMillimeters(next, width, height);
    if (int code = screen_->apply(next))
      return "RandR refused " + sizeText(width, height) + " (" + std::to_string(code) + ")";
    for (const auto& monitor : connection_->monitors()) {
      if (monitor.id == output_ && monitor.width == width && monitor.height == height) return {};
    }
    return "the monitor did not become " + sizeText(width, height);
  }

 private:
  std::shared_ptr<XConnection> connection_;
  std::unique_ptr<RandrScreen> screen_;
  std::optional<RandrArrangement> before_;
  std::uint32_t crtc_ = 0;
  std::uint32_t output_ = 0;
  std::map<std::pair<int, int>, std::uint32_t> modes_;
};

// The display switched to `screen`'s size and painted with its look; the painter's window covers
// the whole new screen and must live while the screen is looked at.
std::unique_ptr<test::ScreenPainter> showScreen(OutputSizes& sizes, const std::string& display,
                                                const Screen& screen, std::string& error) {
  error = sizes.show(screen.width, screen.height);
  if (!error.empty()) return nullptr;
  auto painter = std::make_unique<test::ScreenPainter>(display);
  painter->fill(0, 0, screen.width, screen.height, screen.background.rgb);
  painter->fill(screen.width * 7 / 8, screen.height * 7 / 8, screen.width - screen.width * 7 / 8,
                screen.height - screen.height * 7 / 8, screen.marker.rgb);
  painter->sync();
  return painter;
}

class DisplayResizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = test::xorgSkipReason()) GTEST_SKIP() << *reason;
    display_ = test::testXorgDisplay();
    lock_ = std::make_unique<test::XorgDisplayLock>();
    sizes_ = std::make_unique<OutputSizes>(display_);
  }
  void TearDown() override {
    painter_.reset();
    sizes_.reset();
  }

  // Shows `screen`; false (with a failure) when the server cannot.
  bool show(const Screen& screen) {
    std::string error;
    auto painter = showScreen(*sizes_, display_, screen, error);
    if (!painter) {
      ADD_FAILURE() << error;
      return false;
    }
    painter_ = std::move(painter);
    return true;
  }

  std::string display_;
  std::unique_ptr<test::XorgDisplayLock> lock_;
  std::unique_ptr<OutputSizes> sizes_;
  std::unique_ptr<test::ScreenPainter> painter_;
};

// ---- The capturer ----

// A capturer of the dummy server's display, paced by a manual queue, with no watch of its
// connection: the frame-rate timer looks at the server.
class ResizedDisplayCaptureTest : public DisplayResizeTest {
 protected:
  void SetUp() override {
    DisplayResizeTest::SetUp();
    if (IsSkipped()) return;
    connections_ = std::make_shared<CaptureConnections>(display_, queue_->sharedClock());
    capturer_ =
        ScreenCapturer::make(display_, queue_, nullptr, ReadableWatchFactory{}, connections_);
    capturer_->onFrame = [this](const ScreenCapturer::Frame& frame) { frames_.push_back(frame); };
  }
  void TearDown() override {
    capturer_.reset();
    queue_->runUntilIdle();
    DisplayResizeTest::TearDown();
  }

  ScreenCapturer::Config config(int width, int height, bool crop = false) const {
    ScreenCapturer::Config c;
    c.displayID = sizes_->id();
    c.width = width;
    c.height = height;
    c.fps = 30;
    c.showsCursor = false;
    c.crop = crop;
    return c;
  }
  // What the start answered so far: "ok", the error, or "nothing yet".
  std::string start(const ScreenCapturer::Config& c) {
    auto answer = std::make_shared<std::string>("nothing yet");
    capturer_->start(
        c, [answer](std::optional<std::string> error) { *answer = error ? *error : "ok"; });
    queue_->runUntilIdle();
    answer_ = answer;
    return *answer;
  }
  // A few frame intervals: the pacing lets an owed picture out within one.
  void frameIntervals(int count = 4) {
    for (int i = 0; i < count; ++i) queue_->advance(seconds(1.0 / 30 + 0.001));
  }
  // Whether the newest picture since `frames_` was emptied shows the whole of `screen` at
  // `width` x `height`.
  void expectWholeScreen(const Screen& screen, int width, int height) {
    ASSERT_FALSE(frames_.empty()) << "no picture of the " << sizeText(screen.width, screen.height)
                                  << " screen";
    const PixelBuffer& picture = *frames_.back().pixelBuffer;
    ASSERT_EQ(picture.width(), width);
    ASSERT_EQ(picture.height(), height);
    EXPECT_EQ(frames_.back().extent, Rect::unit());
    const std::string wrong = mismatch(screen, width, height, [&](int x, int y) {
      const std::uint8_t* uv = picture.plane(1) + (y / 2) * picture.stride(1) + (x / 2) * 2;
      return Yuv{picture.plane(0)[y * picture.stride(0) + x], uv[0], uv[1]};
    });
    EXPECT_EQ(wrong, "") << "the picture is not of the whole screen";
  }

  std::shared_ptr<test::ManualQueue> queue_ = std::make_shared<test::ManualQueue>();
  std::shared_ptr<CaptureConnections> connections_;
  ScreenCapturer::Owned capturer_;
  std::vector<ScreenCapturer::Frame> frames_;
  std::shared_ptr<std::string> answer_;  // of the last start
};

// How the capture hears of the new size.
enum class Told {
  start,            // the pipeline starts it again with a picture size that follows the display's
  nothing,          // the picture size stays, so nothing restarts it
  nothingCropping,  // the same for a zooming peer's capture, which crops the full-size display
};

struct CapturerCase {
  const char* name;
  Told told;
  const std::vector<Screen>* screens;
};

void PrintTo(const CapturerCase& c, std::ostream* os) { *os << c.name; }

class CapturerResizeTest : public ResizedDisplayCaptureTest,
                           public ::testing::WithParamInterface<CapturerCase> {};

TEST_P(CapturerResizeTest, PicturesShowTheWholeNewScreen) {
  const CapturerCase& c = GetParam();
  for (std::size_t i = 0; i < c.screens->size(); ++i) {
    const Screen& screen = (*c.screens)[i];
    SCOPED_TRACE("screen " + sizeText(screen.width, screen.height) + ", step " + std::to_string(i));
    if (!show(screen)) return;
    frames_.clear();
    const auto wanted = c.told == Told::start ? config(screen.width / 2, screen.height / 2)
                                              : config(640, 360, c.told == Told::nothingCropping);
    if (i == 0 || c.told == Told::start) {
      EXPECT_EQ(start(wanted), "ok");
    }
    frameIntervals();
    expectWholeScreen(screen, wanted.width, wanted.height);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, CapturerResizeTest,
    ::testing::Values(CapturerCase{"StartedAgainLargeFirst", Told::start, &kLargeFirst},
                      CapturerCase{"StartedAgainSmallFirst", Told::start, &kSmallFirst},
                      CapturerCase{"SameSizeLargeFirst", Told::nothing, &kLargeFirst},
                      CapturerCase{"SameSizeSmallFirst", Told::nothing, &kSmallFirst},
                      CapturerCase{"CroppingLargeFirst", Told::nothingCropping, &kLargeFirst},
                      CapturerCase{"CroppingSmallFirst", Told::nothingCropping, &kSmallFirst}),
    [](const auto& info) { return std::string(info.param.name); });

// A start on the running display while it is not listed (switched off between two modes) cannot
// change the stream in place: it starts anew, looks for the display, and finds it at its new size.
TEST_F(ResizedDisplayCaptureTest, AStartWhileTheDisplayIsNotListedStartsAnewAndFindsItsNewSize) {
  if (!show(kLargeFirst[0])) return;
  ASSERT_EQ(start(config(960, 540)), "ok");

  ASSERT_EQ(sizes_->off(), "");
  EXPECT_EQ(start(config(640, 360)), "nothing yet");

  const Screen back = kLargeFirst[1];
  if (!show(back)) return;
  frames_.clear();
  queue_->advance(seconds(0.2));  // the next look for the display
  EXPECT_EQ(*answer_, "ok");
  frameIntervals();
  expectWholeScreen(back, 640, 360);
}

// ---- The whole stream ----

// The peer: acknowledges each frame, starts a new decoder at each VIDEO_CONFIG and decodes every
// frame, as the phone does.
class Peer {
 public:
  using Picture = test::VideoDecoderProbe::Picture;

  // On the session's queue.
  void received(MsgType type, Bytes payload) {
    std::lock_guard lock(mutex_);
    records_.emplace_back(type, std::move(payload));
    changed_.notify_all();
  }

  // Decodes what comes until a picture passes `wanted` (true), or for 60 s.
  bool waitFor(const std::function<bool(const Picture&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      std::deque<std::pair<MsgType, Bytes>> taken;
      {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return !records_.empty(); })) return false;
        taken.swap(records_);
      }
      for (auto& [type, payload] : taken) {
        if (type == MsgType::videoConfig) {
          ByteReader config(payload);
          config.u8();
          const int width = static_cast<int>(config.u32());
          const int height = static_cast<int>(config.u32());
          configs.emplace_back(width, height);
          parameterSets_.assign(payload.begin() + 9, payload.end());
          decoder_ = std::make_unique<test::VideoDecoderProbe>(false);
        } else if (type == MsgType::videoFrame && decoder_ && payload.size() > 13) {
          std::vector<std::uint8_t> unit;
          if (payload[4] & 1) unit = parameterSets_;
          unit.insert(unit.end(), payload.begin() + 13, payload.end());
          auto picture = decoder_->decode(unit);
          if (picture && wanted(*picture)) return true;
        }
      }
    }
  }

  std::vector<std::pair<int, int>> configs;  // the picture size of each VIDEO_CONFIG

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<MsgType, Bytes>> records_;
  std::vector<std::uint8_t> parameterSets_;
  std::unique_ptr<test::VideoDecoderProbe> decoder_;
};

struct StreamCase {
  const char* name;
  const char* clientInfo;
  bool followsDisplay;  // the picture has the display's size, else 640x360 throughout
  const std::vector<Screen>* screens;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamResizeTest : public DisplayResizeTest,
                         public ::testing::WithParamInterface<StreamCase> {};

// The real road after a mode change: RandR tells the display controller, the session re-plans
// the pipeline, the capture takes the display's new area, a new encoder (and VIDEO_CONFIG) where
// the picture size changes, and x264's frames to the peer.
TEST_P(StreamResizeTest, ThePeerGetsTheWholeNewScreen) {
  const StreamCase& c = GetParam();
  const auto& screens = *c.screens;
  if (!show(screens[0])) return;

  auto opened = XConnection::open(display_);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XConnection>>(opened));
  std::shared_ptr<XConnection> connection =
      std::move(std::get<std::unique_ptr<XConnection>>(opened));
  test::TempFolder home("display-resize");
  auto platform = std::make_shared<RandrDisplayPlatform>(connection, home.path(),
                                                         DisplayHelper::LaunchOptions{},
                                                         [] { return std::optional<bool>(); });
  auto session = SerialQueue::make("tessaranth.session");
  auto controller = DisplayController::make(SerialQueue::make("tessaranth.displays"), platform, {});
  auto displays =
      std::make_shared<ControllerDisplays>(controller, connection, [] { return false; });
  StreamPipelineFactory factory(
      {displays, screenCaptures(display_), videoEncoders(), nullptr, nullptr});

  Peer peer;
  std::unique_ptr<StreamPipelinePort> pipeline;
  StreamPipelinePort* live = nullptr;  // on the session's queue: null once the pipeline is gone
  StreamPipelineWiring wiring;
  wiring.queue = session;
  wiring.pendingBytes = [] { return std::size_t(0); };
  wiring.send = [&](MsgType type, Bytes payload) {
    if (type == MsgType::videoFrame) {
      const std::uint32_t id = ByteReader(payload).u32();
      session->async([&live, id] {
        if (live) live->ack(id);
      });
    }
    peer.received(type, std::move(payload));
  };
  // What the host controller and the session do with a topology change.
  controller->setOnTopologyChange([&] {
    session->async([&live] {
      if (live) live->displaysChanged();
    });
  });
  session->sync([&] {
    pipeline = factory.make(wiring);
    live = pipeline.get();
    pipeline->configure(JsonValue::parse(c.clientInfo));
  });

  for (std::size_t i = 0; i < screens.size(); ++i) {
    const Screen& screen = screens[i];
    SCOPED_TRACE("screen " + sizeText(screen.width, screen.height) + ", step " + std::to_string(i));
    if (i > 0 && !show(screen)) break;
    const int width = c.followsDisplay ? screen.width : 640;
    const int height = c.followsDisplay ? screen.height : 360;
    std::string last = "no picture";
    const bool seen = peer.waitFor([&](const Peer::Picture& picture) {
      if (picture.width != width || picture.height != height) {
        last = "a picture of " + sizeText(picture.width, picture.height);
        return false;
      }
      last = mismatch(screen, width, height, [&](int x, int y) {
        const std::size_t chroma = static_cast<std::size_t>(y / 2) * (width / 2) + x / 2;
        return Yuv{picture.luma[static_cast<std::size_t>(y) * width + x], picture.cb[chroma],
                   picture.cr[chroma]};
      });
      return last.empty();
    });
    EXPECT_TRUE(seen) << "no picture of the whole " << sizeText(screen.width, screen.height)
                      << " screen reached the peer; the last: " << last;
    // The decoder in use came with the last VIDEO_CONFIG: it announced the picture's size.
    if (!peer.configs.empty()) {
      EXPECT_EQ(peer.configs.back(), std::make_pair(width, height));
    }
  }

  controller->setOnTopologyChange({});
  session->sync([&] {
    live = nullptr;
    pipeline.reset();
  });
  controller->teardown();
  controller->queue().sync([] {});
}

// A picture of the display's own size, and one that a 640x360 viewport keeps at 640x360.
constexpr const char* kHigh = R"({"localCursor": true, "settings": {"resolution": "high"}})";
constexpr const char* kViewport = R"({"localCursor": true, "viewport": {"w": 640, "h": 360},)"
                                  R"( "settings": {"resolution": "balanced"}})";

INSTANTIATE_TEST_SUITE_P(
    Screens, StreamResizeTest,
    ::testing::Values(StreamCase{"PictureFollowsLargeFirst", kHigh, true, &kLargeFirst},
                      StreamCase{"PictureFollowsSmallFirst", kHigh, true, &kSmallFirst},
                      StreamCase{"PictureKeptLargeFirst", kViewport, false, &kLargeFirst},
                      StreamCase{"PictureKeptSmallFirst", kViewport, false, &kSmallFirst}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaranth
