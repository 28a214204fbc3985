// The one off-screen renderer of the windows' tests and of the snapshot pictures.
#include "ui/offscreen_render.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include "support/ui/ui_render.h"

namespace tessaranth::ui {
namespace {

// Paints its left half red and leaves the right half to whatever lies below.
class HalfRed : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, width() / 2.0, height()), QColor(255, 0, 0));
  }
};

TEST(OffscreenRenderTest, DevicePixelsFollowTheRatioAndOnlyPaintedPixelsShow) {
  struct Case {
    QSize size;
    qreal ratio;
    QSize pixels;
  };
  for (const Case& c : {Case{{100, 50}, 2.0, {200, 100}}, Case{{100, 50}, 1.0, {100, 50}},
                        Case{{101, 3}, 1.5, {152, 5}}}) {
    HalfRed widget;
    // A window colour the renderer must not paint.
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    widget.setPalette(palette);
    widget.resize(c.size);
    const QImage image = renderOffscreen(widget, c.ratio);
    SCOPED_TRACE(c.ratio);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), c.pixels);
    EXPECT_EQ(image.devicePixelRatio(), c.ratio);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(testing::pixelAt(image, QPointF(1, 1)), QColor(255, 0, 0));
    EXPECT_EQ(testing::pixelAt(image, QPointF(c.size.width() - 1, 1)).alpha(), 0);
    // The tests' helper is the same renderer.
    EXPECT_EQ(testing::renderWidget(widget, c.ratio), image);
  }
}

TEST(OffscreenRenderTest, NothingIsAllocatedForEmptyOrOversizedPictures) {
  struct Case {
    QSize size;
    qreal ratio;
  };
  // 8192 points at ratio 2 is exactly the largest side; one more point is too many.
  for (const Case& c : {Case{{0, 40}, 2.0}, Case{{40, 0}, 2.0}, Case{{8193, 10}, 2.0},
                        Case{{10, 8193}, 2.0}, Case{{40, 40}, 0.0}, Case{{40, 40}, -1.0}}) {
    QWidget widget;
    widget.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    widget.resize(c.size);
    SCOPED_TRACE(::testing::PrintToString(c.size.width()) + "x" +
                 ::testing::PrintToString(c.size.height()) + " @" +
                 ::testing::PrintToString(c.ratio));
    EXPECT_TRUE(renderOffscreen(widget, c.ratio).isNull());
  }
  QWidget largest;
  largest.resize(8192, 4);
  EXPECT_EQ(renderOffscreen(largest, 2.0).width(), kOffscreenMaxSide);
}

}  // namespace
}  // namespace tessaranth::ui
