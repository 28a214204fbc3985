#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cmath>
#include <memory>

#include "phone/phone_video_layer.h"
#include "phone_window_checks.h"
#include "phonewindow/phone_frame_view.h"
#include "support/ui/ui_render.h"
#include "support/video_clip.h"

namespace tessaranth::ui {
namespace {

using testing::bodyColourAt;
using testing::FrameViewRig;
using testing::keepImageOnFailure;
using testing::near;
using testing::pixelAt;
using testing::renderWidget;

// PSNR over B, G and R of the rendered screen (device pixels from `origin`) against the
// reference, leaving out the squares at the corners where the body covers the picture.
double screenPsnr(const QImage& image, QPoint origin, const test::Bgrx& reference, int corner) {
  double sum = 0;
  long count = 0;
  for (int y = 0; y < reference.height; ++y) {
    const bool cornerRow = y < corner || y >= reference.height - corner;
    for (int x = 0; x < reference.width; ++x) {
      if (cornerRow && (x < corner || x >= reference.width - corner)) continue;
      const QRgb pixel = image.pixel(origin.x() + x, origin.y() + y);
      const std::uint8_t* expected = reference.at(x, y);
      const double d[3] = {double(qBlue(pixel)) - expected[0], double(qGreen(pixel)) - expected[1],
                           double(qRed(pixel)) - expected[2]};
      sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      count += 3;
    }
  }
  const double mse = sum / double(count);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The real decoding layer, fed the encoded pattern: the view's screen shows the pattern at its
// size in device pixels, drawn 1:1, with the corners rounded off by the body.
TEST(PhonePictureTest, TheDecodedPatternFillsTheScreenOneToOne) {
  const test::VideoClip clip = test::encodeClip(VideoCodec::h264, 360, 800, 1);
  auto main = std::make_shared<test::ManualQueue>();
  auto decodeQueue = std::make_shared<test::ManualQueue>(main->sharedClock(), "decode");
  auto layer = PhoneVideoLayer::make(decodeQueue);
  auto video = PhoneVideo::make(main, main, layer);
  PhoneChromeModel model;
  PhoneFrameView view(model, video, {}, *main);
  view.setShape(PhoneShape::fallback(0.45, false, false));
  view.resize(400, 800);
  testing::layOut(view);
  decodeQueue->runUntilIdle();  // the sink reaches the layer

  const Rect& s = view.frameLayout().screen;
  const int width = int(std::lround(s.width * 2));
  const int height = int(std::lround(s.height * 2));
  layer->enqueue(clip.sample(0));
  decodeQueue->runUntilIdle();
  ASSERT_FALSE(layer->status().failed) << layer->status().error;

  const QImage image = renderWidget(view, 2.0);
  const QPoint origin(int(std::lround(s.x * 2)), int(std::lround(s.y * 2)));
  const test::Bgrx reference = test::scaled(clip.sources[0], width, height);
  const int corner = int(std::ceil(view.screenCorners()[0] * 2)) + 1;
  EXPECT_GE(screenPsnr(image, origin, reference, corner), 30.0);

  // The corner blocks (red, green, blue, white) are where the pattern has them.
  const auto centres = test::cornerCentres(width, height);
  for (std::size_t i = 0; i < 4; ++i) {
    const QRgb pixel = image.pixel(origin.x() + centres[i].first, origin.y() + centres[i].second);
    const auto& colour = test::kCornerColours[i];
    EXPECT_NEAR(qBlue(pixel), colour[0], 24) << "block " << i;
    EXPECT_NEAR(qGreen(pixel), colour[1], 24) << "block " << i;
    EXPECT_NEAR(qRed(pixel), colour[2], 24) << "block " << i;
  }
  // The very corners of the screen rectangle are the body's, not the blocks'.
  const struct {
    QPointF point;
  } slivers[] = {{{s.x + 0.5, s.y + 0.5}},
                 {{s.x + s.width - 0.5, s.y + 0.5}},
                 {{s.x + 0.5, s.y + s.height - 0.5}},
                 {{s.x + s.width - 0.5, s.y + s.height - 0.5}}};
  for (const auto& sliver : slivers) {
    EXPECT_TRUE(near(pixelAt(image, sliver.point), bodyColourAt(sliver.point.y(), 800)))
        << pixelAt(image, sliver.point).name().toStdString();
  }
  keepImageOnFailure(image, "phone-picture-pattern");
}

// While the window resizes, a picture of the old size is stretched into the new screen until
// the new size arrives: never beyond the screen's rectangle.
TEST(PhonePictureTest, APictureOfAnotherSizeStaysInsideTheScreen) {
  for (const ScreenSize size : {ScreenSize{100, 100}, ScreenSize{2000, 3000}}) {
    SCOPED_TRACE(size.width);
    FrameViewRig rig;
    rig.layer->sink->present(testing::solidPicture(size, 255, 255, 255));
    const QImage image = renderWidget(rig.view);
    const QRectF s = rig.screen();
    EXPECT_EQ(pixelAt(image, s.center()), QColor(Qt::white));
    EXPECT_EQ(pixelAt(image, QPointF(s.left() + 1, s.center().y())), QColor(Qt::white));
    EXPECT_NE(pixelAt(image, QPointF(s.left() - 0.5, s.center().y())), QColor(Qt::white));
    EXPECT_NE(pixelAt(image, QPointF(s.center().x(), s.top() - 0.5)), QColor(Qt::white));
    EXPECT_NE(pixelAt(image, QPointF(s.right() + 0.25, s.center().y())), QColor(Qt::white));
    EXPECT_NE(pixelAt(image, QPointF(s.center().x(), s.bottom() + 0.25)), QColor(Qt::white));
    keepImageOnFailure(image, "phone-picture-stretched");
  }
}

// A new picture repaints the screen's rectangle alone, with the frame's corners and edges there
// taken from tiles the layout drew: exactly what a whole paint draws there.
TEST(PhonePictureTest, APicturesRepaintDrawsWhatAWholePaintDraws) {
  FrameViewRig rig;
  PhoneShape shape;
  shape.corners = {0.1, 0.03, 0.0, 0.06};
  shape.hinge = PhoneShape::Hinge{0.5, 0, true, true};
  rig.view.setShape(shape);
  rig.present(40, 160, 220);

  const QImage whole = renderWidget(rig.view);
  const QRect area = rig.screen().toAlignedRect();
  ASSERT_NE(QRectF(area), rig.screen());  // the screen's edges lie between whole points
  QImage repaint(whole.size(), QImage::Format_ARGB32_Premultiplied);
  repaint.setDevicePixelRatio(2);
  repaint.fill(Qt::transparent);
  rig.view.render(&repaint, area.topLeft(), QRegion(area), QWidget::DrawChildren);

  int differing = 0;
  for (int y = area.top() * 2; y < (area.top() + area.height()) * 2; ++y) {
    for (int x = area.left() * 2; x < (area.left() + area.width()) * 2; ++x) {
      const QColor a = whole.pixelColor(x, y);
      const QColor b = repaint.pixelColor(x, y);
      if (!near(a, b, 1)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
  keepImageOnFailure(repaint, "phone-picture-repaint");
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(PhonePictureTest, TwoPicturesBeforeAPaintAreOnePaintOfTheNewer) {
  FrameViewRig rig;
  rig.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.view));
  QApplication::processEvents();
  PaintCounter counter;
  rig.view.installEventFilter(&counter);

  std::weak_ptr<ScreenPicture> older = rig.present(0, 0, 255);
  std::weak_ptr<ScreenPicture> newer = rig.present(255, 255, 255);
  // The sink let go of the older one without drawing it.
  EXPECT_TRUE(older.expired());
  ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(counter.paints, 1);
  EXPECT_FALSE(newer.expired());  // kept for repaints

  rig.view.removeEventFilter(&counter);
  const QImage image = renderWidget(rig.view, 1.0);
  EXPECT_EQ(pixelAt(image, rig.screen().center()), QColor(Qt::white));

  // A newer picture drawn lets go of the one before it.
  std::weak_ptr<ScreenPicture> third = rig.present(0, 255, 0);
  renderWidget(rig.view, 1.0);
  EXPECT_TRUE(newer.expired());
  EXPECT_FALSE(third.expired());
}

}  // namespace
}  // namespace tessaranth::ui
