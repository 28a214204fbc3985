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

#include <benchmark/benchmark.h>
#include <libavutil/pixfmt.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "phone/phone_video.h"
#include "platform/frame_scaler.h"
#include "platform/picture_feed.h"
#include "report.h"
#include "support/decoded_frames.h"
#include "support/fake_phone_video_layer.h"
#include "support/manual_queue.h"
#include "ui/phone_frame_view.h"
#include "ui/phone_overlays.h"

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
  view.setOverlayMaker(ui::phoneOverlayMaker({}));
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

}  // namespace
}  // namespace tessaranth::bench

int main(int argc, char** argv) {
  // The bench runner sets no platform, and the bench must not draw on a display it inherits; the
  // offscreen screen at ratio 2 stands for a high-density one.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_SCALE_FACTOR", "2", 1);
  QApplication app(argc, argv);
  tessaranth::bench::run();
  return 0;
}
