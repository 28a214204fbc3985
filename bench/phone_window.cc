// The phone window's picture path on screen: a decoded 1080 × 2400 picture handed to the picture
// feed until the frame view's paint of it has ended, in a 450 × 1000 window at ratio 2 on the
// offscreen platform, in a window transparent outside the phone's body. The feed converts the
// picture at the screen's size in device pixels (852 × 1894) and presents it to the view's sink,
// which asks for one repaint of the screen rectangle; the paint draws it 1:1 with the frame around
// it. Beside it, the same conversion alone, on fresh pictures alike: what the paint path adds to it
// is the drawing.
//
// Prints "latency phone-paint-1080x2400 <median> <p95>" and
// "latency phone-convert-1080x2400 <median> <p95>"; the first should stay within 2 ms of the
// second. Then the paint alone, of pictures already converted, with the toolbar fully shown
// against the same with the toolbar hidden: "ratio phone-paint-toolbar <frames per second with
// it / without>", at least 0.9 (a shown toolbar has no opacity effect left to render).
//
// Then the whole road on a real display: the bench starts its own X server with a window manager
// (scripts/test-wm.sh), the real program shows its phone window there, and a FakePhone streams
// 600 frames of 1080 × 2400 H.264 at 60 fps over loopback through the program's session into the
// window. Each picture carries its number in a 32 × 32 block near the top-left corner, which the
// frame probe reads off the screen through MIT-SHM at 1 kHz. Prints
// "latency phone-frame-to-screen <median> <p95>" (from the frame's send to its sighting) beside
// "latency phone-ffmpeg-decode-1080x2400 <median> <p95>" (FFmpeg decoding the same frames), and
// "ratio phone-frames-seen <seen / 600>". Targets: the median within the reference's + 8 ms, the
// p95 within the reference's p95 + 17 ms, at least 0.99 of the frames seen.

#include <benchmark/benchmark.h>
#include <libavutil/pixfmt.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "phone/phone_video.h"
#include "phonewindow/phone_frame_view.h"
#include "phonewindow/phone_overlays.h"
#include "platform/frame_scaler.h"
#include "platform/picture_feed.h"
#include "report.h"
#include "support/child_process.h"
#include "support/decoded_frames.h"
#include "support/fake_phone_video_layer.h"
#include "support/frame_probe.h"
#include "support/manual_queue.h"
#include "support/phone_window_host.h"
#include "support/test_display.h"
#include "support/video_clip.h"
#include "support/video_decoder_probe.h"
#include "support/x_window_probe.h"

namespace tessaranth::bench {
namespace {

constexpr int kRounds = 120;
constexpr int kWidth = 1080;
constexpr int kHeight = 2400;

// A frame view that notes when each of its paints ends.
class TimedFrameView final : public ui::PhoneFrameView {
 public:
  using PhoneFrameView::PhoneFrameView;
  int paints = 0;
  QElapsedTimer clock;
  double lastPaintStart = 0;
  double lastPaintEnd = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    lastPaintStart = clock.nsecsElapsed() / 1e6;
    PhoneFrameView::paintEvent(event);
    ++paints;
    lastPaintEnd = clock.nsecsElapsed() / 1e6;
  }
};

// A decoded picture with some texture, fresh in memory as a decoder's would be.
DecodedFrame freshFrame(int round) {
  return test::uniformFrame(AV_PIX_FMT_YUV420P, kWidth, kHeight, 60 + round % 120, 100, 150);
}

void run() {
  auto main = std::make_shared<test::ManualQueue>();
  auto layer = std::make_shared<test::FakePhoneVideoLayer>();
  auto video = PhoneVideo::make(main, main, layer);
  PhoneChromeModel model;
  model.screen = PhoneScreen(PhoneScreen::Kind::sharing);
  model.hasVideo = true;
  // In a window transparent outside the body, as the phone window is under a compositor: its
  // backing store clears what a paint covers before the paint.
  QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
  window.setAttribute(Qt::WA_TranslucentBackground);
  window.resize(450, 1000);
  TimedFrameView view(model, video, {}, *main, &window);
  view.setShape(PhoneShape::fallback(double(kWidth) / kHeight, false, false));
  view.setGeometry(window.rect());
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    std::fprintf(stderr, "phone window: the view was never exposed\n");
    std::exit(1);
  }
  QApplication::processEvents();
  const ScreenSize wanted = layer->sink->wantedSize();
  std::fprintf(stderr, "phone window: ratio %.1f, screen %d x %d device pixels\n",
               view.devicePixelRatioF(), wanted.width, wanted.height);

  PictureFeed feed;
  feed.setSink(layer->sink);
  FrameScaler scaler;
  ScreenPicture converted;
  view.clock.start();

  std::vector<double> paint, convert, handed, painting;
  for (int round = -5; round < kRounds; ++round) {
    // The conversion alone.
    DecodedFrame alone = freshFrame(round);
    const double convertStart = view.clock.nsecsElapsed() / 1e6;
    scaler.toScreen(alone, wanted.width, wanted.height, converted);
    const double convertEnd = view.clock.nsecsElapsed() / 1e6;

    // Handed to the feed until its paint ends.
    DecodedFrame shown = freshFrame(round + 1);
    const int paintsBefore = view.paints;
    const double start = view.clock.nsecsElapsed() / 1e6;
    feed.show(std::move(shown));
    const double shownAt = view.clock.nsecsElapsed() / 1e6;
    while (view.paints == paintsBefore) QCoreApplication::processEvents();
    if (round < 0) continue;  // warm-up
    convert.push_back(convertEnd - convertStart);
    paint.push_back(view.lastPaintEnd - start);
    handed.push_back(shownAt - start);
    painting.push_back(view.lastPaintEnd - view.lastPaintStart);
  }
  std::fprintf(stderr, "phone window: median %.2f ms to present, %.2f ms in the paint\n",
               median(handed), median(painting));
  printLatency("phone-paint-1080x2400", paint);
  printLatency("phone-convert-1080x2400", convert);

  // The toolbar over the picture, once its fade is over.
  view.setOverlayMaker(ui::phoneOverlayMaker());
  view.setHover(true);
  QWidget* toolbar = view.toolbar();
  while (toolbar->graphicsEffect() || toolbar->isHidden()) QCoreApplication::processEvents();
  std::vector<std::shared_ptr<ScreenPicture>> pictures;
  for (int i = 0; i < 2; ++i) {
    DecodedFrame frame = freshFrame(i * 40);
    auto picture = std::make_shared<ScreenPicture>();
    scaler.toScreen(frame, wanted.width, wanted.height, *picture);
    pictures.push_back(std::move(picture));
  }
  auto framesPerSecond = [&](bool withToolbar) {
    toolbar->setVisible(withToolbar);
    QCoreApplication::processEvents();
    constexpr int kFrames = 60;
    const double start = view.clock.nsecsElapsed() / 1e9;
    for (int frame = 0; frame < kFrames; ++frame) {
      const int paintsBefore = view.paints;
      layer->sink->present(pictures[frame % 2]);
      while (view.paints == paintsBefore) QCoreApplication::processEvents();
    }
    return kFrames / (view.clock.nsecsElapsed() / 1e9 - start);
  };
  compareRates(
      "phone-paint-toolbar", "with the toolbar", "without",
      [&](bool) { return framesPerSecond(true); }, [&](bool) { return framesPerSecond(false); },
      15);
}

// ---- The whole road, on a display of the bench's own ----

constexpr int kScreenFrames = 600;
constexpr int kBlockAt = 64;  // clear of the screen's rounded corner at any size
constexpr int kBlockSide = 32;

// The window-manager display of scripts/test-wm.sh in a folder of its own, for as long as the
// object lives; the support code finds it through TESSARANTH_TEST_WM_DIR.
class OwnDisplay {
 public:
  OwnDisplay() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessaranth-bench-wm-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no folder for the display");
    folder_ = pattern;
    if (!script("start")) throw std::runtime_error("scripts/test-wm.sh did not start a display");
    ::setenv("TESSARANTH_TEST_WM_DIR", folder_.c_str(), 1);
  }
  ~OwnDisplay() {
    script("stop");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  bool script(const char* action) {
    const std::string path = std::string(TESSARANTH_SOURCE_ROOT) + "/scripts/test-wm.sh";
    auto child = test::ChildProcess::spawn({"/bin/bash", path, action, folder_.string()});
    if (!child) return false;
    while (child->readLine(std::chrono::seconds(30))) {
    }
    const auto status = child->waitForExit(std::chrono::seconds(30));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

  std::filesystem::path folder_;
};

// FFmpeg's decoder alone on the same frames, one at a time: the reference.
std::vector<double> ffmpegDecode(const test::VideoClip& clip) {
  test::VideoDecoderProbe decoder(false);
  std::vector<double> millis;
  for (std::size_t i = 0; i < clip.frames.size(); ++i) {
    Bytes unit = i == 0 ? test::annexBSets(clip.parameterSets) : Bytes();
    unit.insert(unit.end(), clip.frames[i].data.begin(), clip.frames[i].data.end());
    const auto start = std::chrono::steady_clock::now();
    decoder.decode(unit);
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return millis;
}

void runOnScreen() {
  OwnDisplay display;
  std::fprintf(stderr, "phone window: encoding %d frames of 1080 x 2400\n", kScreenFrames);
  auto clip = std::make_shared<const test::VideoClip>(test::encodeClip(
      VideoCodec::h264, kWidth, kHeight, kScreenFrames, {}, 16'000'000,
      [](test::Bgrx& picture, int t) {
        test::FrameCode::paint(picture.pixels.data(), picture.width * 4, kBlockAt, kBlockAt,
                               kBlockSide, static_cast<std::uint32_t>(t));
      },
      false));
  const std::vector<double> reference = ffmpegDecode(*clip);

  test::PhoneWindowHost::Options options;
  options.executable = TESSARANTH_EXECUTABLE;
  options.clip = clip;
  // The window first settles at the picture's shape with one frame; the measured run follows.
  options.streams = false;
  options.watchdog = std::chrono::seconds(180);
  test::PhoneWindowHost host(options);
  const auto shown = host.show();
  if (const auto* failure = std::get_if<std::string>(&shown)) {
    std::fprintf(stderr, "phone window: %s\n%s", failure->c_str(), host.log.text().c_str());
    std::exit(1);
  }
  const std::uint32_t window = std::get<std::uint32_t>(shown);
  test::XWindowProbe x(test::testWmDisplay());
  host.phone->sendConfig();
  host.phone->sendFrames(1);
  const auto frame = host.commands.settledFrame(
      [&] { return x.viewable(window) ? x.clientArea(window) : std::nullopt; },
      std::chrono::seconds(20),
      [](const test::PhoneFrameLine& f) {
        return std::abs(f.screenWidth / f.screenHeight - double(kWidth) / kHeight) < 0.01;
      });
  const auto area = x.clientArea(window);
  if (!frame || !area) {
    std::fprintf(stderr, "phone window: the window never took the phone's shape\n%s",
                 host.log.text().c_str());
    std::exit(1);
  }

  // The block on the screen, in whole pixels, inside the probe's area (the phone's screen).
  const XRect screen = frame->screenOn(*area);
  const double scale = frame->screenWidth / kWidth;
  const double originX = area->x + frame->bezelLeft, originY = area->y + frame->bezelTop;
  const auto edge = [scale](double origin, int at) {
    return static_cast<int>(std::lround(origin + at * scale));
  };
  const XRect block{edge(originX, kBlockAt) - screen.x, edge(originY, kBlockAt) - screen.y,
                    edge(originX, kBlockAt + kBlockSide) - edge(originX, kBlockAt),
                    edge(originY, kBlockAt + kBlockSide) - edge(originY, kBlockAt)};
  std::fprintf(stderr, "phone window: screen %d x %d at %d,%d, block %d px\n", screen.width,
               screen.height, screen.x, screen.y, block.width);
  test::FrameProbe probe(test::testWmDisplay(), screen);

  // The measured run: the clip from its first (key) frame, 60 frames a second.
  host.phone->setScript(test::FakePhone::Script());
  host.phone->sendConfig();
  host.phone->sendFrames(0);
  const std::size_t sentBefore = host.phone->sentFrames().size();
  std::vector<test::FrameProbe::Sighting> seen;
  std::thread watcher([&] {
    seen = probe.watchCodes(block, std::chrono::seconds(25), [](const auto& sightings) {
      return sightings.back().number == kScreenFrames - 1;
    });
  });
  host.phone->stream(std::chrono::microseconds(16'667));
  watcher.join();
  host.phone->stopStreaming();
  const auto sent = host.phone->sentFrames();

  // Each sighting against the last send of its picture before it.
  std::vector<double> latency;
  std::set<std::uint32_t> pictures;
  for (const auto& sighting : seen) {
    std::optional<std::chrono::steady_clock::time_point> sentAt;
    for (std::size_t i = sentBefore; i < sent.size(); ++i) {
      if (sent[i].picture == sighting.number && sent[i].at <= sighting.at) sentAt = sent[i].at;
    }
    if (!sentAt || !pictures.insert(sighting.number).second) continue;
    latency.push_back(std::chrono::duration<double, std::milli>(sighting.at - *sentAt).count());
  }
  const std::optional<int> status = host.quit();
  if (latency.empty()) {
    std::fprintf(stderr, "phone window: no frame was seen on the screen\n%s",
                 host.log.text().c_str());
    std::exit(1);
  }
  const double fraction = double(pictures.size()) / kScreenFrames;
  std::fprintf(stderr, "phone window: %zu of %d frames seen on screen, %zu sent; host ended %s\n",
               pictures.size(), kScreenFrames, sent.size() - sentBefore,
               status ? "cleanly" : "only when killed");
  printLatency("phone-frame-to-screen", latency);
  printLatency("phone-ffmpeg-decode-1080x2400", reference);
  std::printf("ratio phone-frames-seen %.3f\n", fraction);
  std::fflush(stdout);
}

}  // namespace
}  // namespace tessaranth::bench

int main(int argc, char** argv) {
  // The bench runner sets no platform, and the bench must not draw on a display it inherits; the
  // offscreen screen at ratio 2 stands for a high-density one.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_SCALE_FACTOR", "2", 1);
  QApplication app(argc, argv);
  tessaranth::bench::run();
  try {
    tessaranth::bench::runOnScreen();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_phone_window: %s\n", e.what());
    return 1;
  }
  return 0;
}
