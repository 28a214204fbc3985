/*
 * Checks the overlay that tells where dropped files go: its texts, its dotted frame, its painted
 * colours and its transparency to the mouse. The frame's geometry comes from
 * DropOverlay::frameDots, which the tests call directly, both to measure the spacing and to find a
 * dot to sample in a rendered overlay.
 */
#include "viewerwindow/viewer_drop_overlay.h"

#include <gtest/gtest.h>

#include <QPainterPath>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <vector>

#include "support/ui/ui_render.h"
#include "ui/drop_overlay.h"
#include "ui/elided_label.h"
#include "ui/legend.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

using testing::keepImageOnFailure;
using testing::pixelAt;
using testing::renderWidget;

TEST(ViewerDropOverlayTest, ItSaysWhereTheFilesGo) {
  ViewerDropOverlay overlay("Studio");
  overlay.resize(800, 500);
  EXPECT_EQ(overlay.captionView().text().toStdString(), "Drop to send");
  EXPECT_EQ(Legend::shown(overlay.captionView().text()).toStdString(), "DROP TO SEND");
  EXPECT_EQ(overlay.captionView().color(), Vem::amber());
  EXPECT_EQ(overlay.destinationView().fullText().toStdString(), "To Studio");
  EXPECT_EQ(ViewerDropOverlay::landing().toStdString(),
            "They land in Downloads \u203a Vembarlow there.");
}

// The name is 300 wide letters plus a tagged ending. A surviving "</b>" shows that the cut is not
// at the end, and the minimum width must stay within 480 so that a long name cannot force the
// window wider.
TEST(ViewerDropOverlayTest, ALongNameIsCutInTheMiddleNotWideningTheWindow) {
  ViewerDropOverlay overlay(std::string(300, 'w') + " <b>Studio</b>");
  overlay.resize(480, 320);
  overlay.show();
  EXPECT_LE(overlay.minimumSizeHint().width(), 480);
  EXPECT_TRUE(overlay.destinationView().isElided());
  EXPECT_TRUE(overlay.destinationView().text().endsWith(QStringLiteral("</b>")));
  EXPECT_EQ(overlay.destinationView().textFormat(), Qt::PlainText);
}

TEST(ViewerDropOverlayTest, TheFrameIsRoundDotsAboutSevenPointOneApart) {
  const QRectF area(0, 0, 800, 500);
  const QPainterPath dots = DropOverlay::frameDots(area, ViewerDropOverlay::kFrameInset);
  // The dots along the straight top edge, left to right.
  std::vector<QPointF> top;
  // Dots that do not overlap come out as separate polygons, one box each.
  for (const QPolygonF& polygon : dots.toFillPolygons()) {
    const QRectF box = polygon.boundingRect();
    EXPECT_LT(box.width(), 3.0);
    EXPECT_LT(box.height(), 3.0);
    // A dot about 2.5 across, standing 18 inside the edge, has its centre at 19.25. The x limits
    // leave out the rounded corners; the remaining 680 / 7.1 is about 95 dots, so more than 80
    // must be found.
    if (std::abs(box.center().y() - (18 + 1.25)) < 0.5 && box.center().x() > 60 &&
        box.center().x() < 740)
      top.push_back(box.center());
  }
  ASSERT_GT(top.size(), 80u);
  std::sort(top.begin(), top.end(), [](QPointF a, QPointF b) { return a.x() < b.x(); });
  for (std::size_t i = 1; i < top.size(); ++i) EXPECT_NEAR(top[i].x() - top[i - 1].x(), 7.1, 0.05);
  // The frame stands 18 inside the edges.
  EXPECT_NEAR(dots.boundingRect().left(), 18, 0.2);
  EXPECT_NEAR(dots.boundingRect().bottom(), 500 - 18, 0.2);
}

TEST(ViewerDropOverlayTest, TheVeilDimsAndTheFrameGlowsAmber) {
  ViewerDropOverlay overlay("Studio");
  overlay.resize(800, 500);
  const QImage image = renderWidget(overlay);
  keepImageOnFailure(image, "viewer-drop-overlay");
  const QColor veil = pixelAt(image, QPointF(100, 100));
  EXPECT_NEAR(veil.alphaF(), 0.8, 0.02);
  // A dot on the top edge, at the straight part's start.
  const QPainterPath dots = DropOverlay::frameDots(QRectF(0, 0, 800, 500), 18);
  QPointF onDot;
  for (const QPolygonF& polygon : dots.toFillPolygons()) {
    const QPointF c = polygon.boundingRect().center();
    // frameDots repeats the geometry for the overlay's size, so the sample lands on a dot and not
    // in a gap.
    if (std::abs(c.y() - 19.25) < 0.5 && c.x() > 100) {
      onDot = c;
      break;
    }
  }
  const QColor dot = pixelAt(image, onDot);
  EXPECT_GT(dot.red(), 150);
  EXPECT_GT(dot.red(), dot.blue() + 60);
}

TEST(ViewerDropOverlayTest, ItNeverTakesAClick) {
  QWidget window;
  window.resize(600, 400);
  auto* under = new QPushButton(QStringLiteral("picture"), &window);
  under->setGeometry(window.rect());
  auto* overlay = new ViewerDropOverlay("Studio", &window);
  overlay->setGeometry(window.rect());
  overlay->raise();
  window.show();
  EXPECT_FALSE(overlay->acceptDrops());
  // childAt skips widgets that are transparent for mouse events, so it has to name the button even
  // though the overlay is raised above it and covers the same area.
  for (const QPoint point : {QPoint(300, 200), QPoint(20, 20), QPoint(300, 180)})
    EXPECT_EQ(window.childAt(point), under) << point.x() << "," << point.y();
}

}  // namespace
}  // namespace tessaranth::ui
