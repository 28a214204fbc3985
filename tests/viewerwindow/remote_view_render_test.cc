/*
 * Draws the remote view into an image and compares single pixels with the colours expected there.
 * One test sends a four-coloured picture through the session's sink, at two sizes, and probes its
 * quarters, corners and side bands; the other draws a view that never received a picture. The
 * video size and layout are set before the picture is presented, because the probes rely on the
 * resulting rectangle.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "remote_view_rig.h"
#include "support/ui/ui_render.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

using testing::RemoteViewRig;

// A picture of four coloured quarters, as the feed converts one.
std::shared_ptr<ScreenPicture> quarters(int width, int height) {
  auto picture = std::make_shared<ScreenPicture>();
  picture->width = width;
  picture->height = height;
  picture->stride = width * 4;
  // Widened before multiplying, so the size is not computed in int.
  picture->pixels.resize(static_cast<std::size_t>(picture->stride) * height);
  const QRgb colours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The lower half adds 2 and the right half adds 1. In a 640 × 400 picture, x = 320, y = 0
      // gives 0 + 640 / 640 = 1, green.
      const QRgb c = colours[(y * 2 / height) * 2 + x * 2 / width];
      std::uint8_t* p = &picture->pixels[static_cast<std::size_t>(y) * picture->stride + x * 4];
      // The bytes run blue, green, red, then an opaque alpha.
      p[0] = static_cast<std::uint8_t>(qBlue(c));
      p[1] = static_cast<std::uint8_t>(qGreen(c));
      p[2] = static_cast<std::uint8_t>(qRed(c));
      p[3] = 255;
    }
  }
  return picture;
}

TEST(RemoteViewRenderTest, ThePictureFillsItsRectangleAndTheCanvasTheRest) {
  // At ratio 2 the rectangle covers 1600 × 1000 device pixels, so 640 × 400 is enlarged 2.5 times;
  // at ratio 1 the picture matches it exactly.
  const struct {
    const char* name;
    int pictureWidth;
    int pictureHeight;
    qreal ratio;
  } cases[] = {
      {"a smaller picture, drawn scaled until its conversion arrives", 640, 400, 2.0},
      {"a picture at the device size, drawn 1:1", 800, 500, 1.0},
  };
  for (const auto& c : cases) {
    // 900 × 500 around a 16:10 video: the picture is 800 × 500 with 50-point bands each side.
    RemoteViewRig rig(900, 500);
    rig.session->video = {1600, 1000};
    rig.view->updateLayout();
    ASSERT_EQ(rig.view->pictureRect(), QRect(50, 0, 800, 500));
    ASSERT_TRUE(rig.session->sink);
    rig.session->sink->present(quarters(c.pictureWidth, c.pictureHeight));
    QCoreApplication::processEvents();

    const QImage image = testing::renderWidget(*rig.view, c.ratio);
    // After the four quarter centres come points just inside two opposite corners, then the bands.
    // The last two lie half a point outside the edges at x = 50 and x = 850, which catches a
    // picture drawn slightly too wide.
    const struct {
      QPointF at;
      QColor colour;
    } probes[] = {
        {{250, 125}, QColor(255, 0, 0)}, {{650, 125}, QColor(0, 255, 0)},
        {{250, 375}, QColor(0, 0, 255)}, {{650, 375}, QColor(255, 255, 0)},
        {{51, 1}, QColor(255, 0, 0)},    {{848, 498}, QColor(255, 255, 0)},
        {{10, 250}, Vem::canvas()},      {{890, 250}, Vem::canvas()},
        {{49.5, 499}, Vem::canvas()},    {{850.5, 0.5}, Vem::canvas()},
    };
    for (const auto& probe : probes) {
      EXPECT_EQ(testing::pixelAt(image, probe.at).rgb(), probe.colour.rgb())
          << c.name << " at " << probe.at.x() << "," << probe.at.y();
    }
    // The width in the name keeps the two cases' images apart.
    testing::keepImageOnFailure(image, "remote-view-" + std::to_string(c.pictureWidth));
  }
}

TEST(RemoteViewRenderTest, WithoutAPictureTheViewIsCanvas) {
  RemoteViewRig rig(400, 300);
  const QImage image = testing::renderWidget(*rig.view, 1.0);
  for (QPointF at : {QPointF(1, 1), QPointF(200, 150), QPointF(399, 299)}) {
    EXPECT_EQ(testing::pixelAt(image, at).rgb(), Vem::canvas().rgb());
  }
}

}  // namespace
}  // namespace tessaranth::ui
