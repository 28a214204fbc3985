/*
 * Checks the layout and drawing of the phone frame view, and the window that holds it. The layout
 * tests set a shape or size, compare the reported geometry with numbers mostly worked out for a
 * 400 × 800 view, and sample pixels of a rendered image to see that the painting agrees. The hover
 * tests advance rig.main to the edges of the delays that hide the toolbar. They write rig.model
 * directly, then call updateToolbarVisibility or setHover so that the toolbar follows.
 */
#include "phonewindow/phone_frame_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWindow>
#include <memory>
#include <string>

#include "phone_window_checks.h"
#include "phonewindow/phone_overlays.h"
#include "phonewindow/phone_window.h"
#include "support/ui/ui_render.h"

namespace tessaranth::ui {
namespace {

using testing::bodyColourAt;
using testing::FrameViewRig;
using testing::keepImageOnFailure;
using testing::near;
using testing::pixelAt;
using testing::renderWidget;

// The initial shape's screen short side in a 400 × 800 view at ratio 2.
constexpr double kShort = 379;

// Takes radii in points. The shape stores them as fractions of the screen's short side, so
// dividing by kShort makes the layout give the same points back, 40 / 379 × 379 = 40, as long as
// the view keeps its initial size.
PhoneShape withCorners(std::vector<double> radii) {
  PhoneShape shape;
  shape.corners.clear();
  for (double radius : radii) shape.corners.push_back(radius / kShort);
  return shape;
}

// Places the hinge at 0.5, the middle of the screen, with its thickness given in points and stored
// as a fraction of the short side.
PhoneShape withHinge(double thicknessPoints, bool horizontal, bool halfOpen) {
  PhoneShape shape;
  shape.hinge = PhoneShape::Hinge{0.5, thicknessPoints / kShort, horizontal, halfOpen};
  return shape;
}

// A toolbar stand-in of a fixed size.
class FixedToolbar : public QWidget {
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return {120, 30}; }
};

TEST(PhoneFrameViewTest, TheInitialShapeDrawsBodyScreenAndNothingOutside) {
  FrameViewRig rig;
  EXPECT_EQ(rig.view.layoutScale(), 2.0);  // no window yet
  const QRectF screen = rig.screen();
  // The width decides the size here: 400 − 2 × 10.5 = 379, and at an aspect of 0.9 the height is
  // about 421. The rest is split evenly, (800 − 421) / 2 = 189.5.
  EXPECT_EQ(screen, QRectF(10.5, 189.5, 379, 421));

  const QImage image = renderWidget(rig.view);
  const double bezel = rig.view.frameLayout().bezel;
  struct Sample {
    const char* what;
    QPointF point;
    QColor expected;
  };
  // The two body points lie halfway through the bezel, where the expected colour depends on the
  // height in the view. The corner point is 12 points in on both axes, past the corner radius of
  // 0.03 × 379 ≈ 11.4, so the rounding does not reach it.
  const Sample samples[] = {
      {"outside above", {200, 100}, QColor(0, 0, 0, 0)},
      {"outside below", {200, 700}, QColor(0, 0, 0, 0)},
      {"body at the top",
       {200, screen.top() - bezel / 2},
       bodyColourAt(screen.top() - bezel / 2, 800)},
      {"body at the bottom",
       {200, screen.bottom() + bezel / 2},
       bodyColourAt(screen.bottom() + bezel / 2, 800)},
      {"screen", {200, 400}, QColor(0, 0, 0)},
      {"screen near its top-left corner", {screen.left() + 12, screen.top() + 12}, QColor(0, 0, 0)},
  };
  for (const auto& sample : samples) {
    EXPECT_TRUE(near(pixelAt(image, sample.point), sample.expected))
        << sample.what << ": " << pixelAt(image, sample.point).name(QColor::HexArgb).toStdString();
  }
  keepImageOnFailure(image, "phone-frame-initial");
}

// A card over the picture (the phone locked while it shares) at scale 2, the screen's edges at
// half points: no device pixel of the picture shows around the card, at its straight edges or at
// its rounded corners.
TEST(PhoneFrameViewTest, NoLineOfThePictureShowsAroundACard) {
  FrameViewRig rig;
  rig.model.screen = PhoneScreen(PhoneScreen::Kind::sharing);
  rig.model.hasVideo = true;
  rig.model.locked = true;
  rig.model.canUnlock = true;
  rig.view.setOverlayMaker(phoneOverlayMaker());
  ASSERT_TRUE(rig.view.cardCovers());
  rig.present(0, 0, 255);  // red
  const QImage image = renderWidget(rig.view, 2.0);
  const QRectF screen = rig.screen();
  // An edge on a half point is where rounding to whole points would leave a strip: 10.5 points is
  // device pixel 21, while 10 or 11 would be 20 or 22.
  ASSERT_NE(screen.left(), std::floor(screen.left()));  // half a point: one device pixel
  int red = 0;
  for (int y = int(std::floor(screen.top() * 2)); y < int(std::ceil(screen.bottom() * 2)); ++y)
    for (int x = int(std::floor(screen.left() * 2)); x < int(std::ceil(screen.right() * 2)); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Counts a pixel where red stands out clearly, blended ones too: red 160 with green 40
      // passes 2 × 40 + 40 = 120. A grey never counts, as its red equals its green.
      if (c.red() > 100 && c.red() > 2 * c.green() + 40) ++red;
    }
  EXPECT_EQ(red, 0) << "device pixels of the picture show around the card";
  keepImageOnFailure(image, "phone-frame-card-edge");
}

TEST(PhoneFrameViewTest, CornersWithinAQuarterPointAreOneRadiusOthersEachTheirOwn) {
  struct Case {
    std::vector<double> radii;
    std::array<double, 4> drawn;
    bool bottomRightRound;  // the picture is cut away at the bottom-right corner
  };
  // The radii of the first row differ by at most 0.2 points, so all four corners draw at 40; in
  // the second they differ by 28, so each keeps its own. The last two entries are the bottom
  // corners.
  const Case cases[] = {
      {{40, 40, 40, 40.2}, {40, 40, 40, 40}, true},
      {{40, 40, 12, 12}, {40, 40, 12, 12}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.radii));
    FrameViewRig rig;
    rig.view.setShape(withCorners(c.radii));
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(rig.view.screenCorners()[i], c.drawn[i], 1e-9);
      EXPECT_NEAR(rig.model.radii->at(i), c.radii[i], 1e-9);  // the laid-out radii, unchanged
    }
    const QImage image = renderWidget(rig.view);
    const QRectF s = rig.screen();
    // 5 points in from a corner on the diagonal: outside a 40-point arc, inside a 12-point one.
    const QPointF topLeft(s.left() + 5, s.top() + 5);
    const QPointF bottomRight(s.right() - 5, s.bottom() - 5);
    // The point is 35 away from the centre of a 40-point arc on each axis, 49.5 in all, so the
    // body shows there. For a 12-point arc it is 7 on each axis, 9.9 in all, so the picture does.
    EXPECT_TRUE(near(pixelAt(image, topLeft), bodyColourAt(topLeft.y(), 800)));
    EXPECT_TRUE(near(pixelAt(image, bottomRight),
                     c.bottomRightRound ? bodyColourAt(bottomRight.y(), 800) : QColor(0, 0, 0)))
        << pixelAt(image, bottomRight).name().toStdString();
    keepImageOnFailure(image, "phone-frame-corners");
  }
}

// A flat 2-point hinge is drawn 6 points wide, while a flat 20-point one keeps its width; half
// open, the 2-point one is drawn 10 wide. The band stays centred on the hinge's line, so a width
// of 10 around x = 200 starts at 195.
TEST(PhoneFrameViewTest, HingeBandsAreWiderAndDarkerWhenHalfOpen) {
  struct Case {
    const char* what;
    PhoneShape shape;
    QRectF band;         // in view coordinates
    double edgeShading;  // the black near 0.38 of the way across, where it is darkest
  };
  // The screen is (10.5, 189.5, 379, 421); its centre line is x = 200 or y = 400.
  const Case cases[] = {
      {"half-open, vertical", withHinge(2, false, true), {195, 189.5, 10, 421}, 0.32},
      {"flat, vertical", withHinge(2, false, false), {197, 189.5, 6, 421}, 0.2},
      {"flat, thick", withHinge(20, false, false), {190, 189.5, 20, 421}, 0.2},
      {"half-open, horizontal", withHinge(2, true, true), {10.5, 395, 379, 10}, 0.32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameViewRig rig;
    rig.view.setShape(c.shape);
    const QRectF band = rig.view.hingeBand();
    EXPECT_NEAR(band.left(), c.band.left(), 1e-6);
    EXPECT_NEAR(band.top(), c.band.top(), 1e-6);
    EXPECT_NEAR(band.width(), c.band.width(), 1e-6);
    EXPECT_NEAR(band.height(), c.band.height(), 1e-6);

    // Over a mid-grey picture: grey outside the band, shaded inside it.
    rig.present(128, 128, 128);
    const QImage image = renderWidget(rig.view);
    const bool across = band.height() > band.width();
    auto at = [&](double fraction) {
      return across ? QPointF(band.left() + fraction * band.width(), 400)
                    : QPointF(200, band.top() + fraction * band.height());
    };
    const double outside = across ? -1.0 / band.width() : -1.0 / band.height();
    EXPECT_NEAR(pixelAt(image, at(outside)).red(), 128, 1);
    // Shading of 0.32 takes the grey from 128 to about 87, and 0.2 takes it to about 102.
    EXPECT_NEAR(pixelAt(image, at(0.36)).red(), 128 * (1 - c.edgeShading), 5);
    keepImageOnFailure(image, "phone-frame-hinge");
  }

  FrameViewRig plain;
  EXPECT_TRUE(plain.view.hingeBand().isEmpty());
}

TEST(PhoneFrameViewTest, CutoutsHideWhileMorphingAndReturnAfter) {
  FrameViewRig rig;
  PhoneShape shape;
  shape.cutouts.push_back({Rect{0.45, 0.02, 0.1, 0.04}, std::nullopt});
  rig.view.setShape(shape);
  const QRectF s = rig.screen();
  const QPointF cutout(s.left() + 0.5 * s.width(), s.top() + 0.04 * s.height());

  struct Step {
    bool morphing;
    bool shown;
  };
  // The same view goes through the steps, so the last one proves that the cutouts come back once
  // morphing ends, without the shape being set again.
  for (const Step step : {Step{false, true}, Step{true, false}, Step{false, true}}) {
    SCOPED_TRACE(step.morphing ? "morphing" : "still");
    rig.view.setMorphing(step.morphing);
    EXPECT_EQ(rig.view.cutoutsShown(), step.shown);
    rig.present(128, 128, 128);
    const QImage image = renderWidget(rig.view);
    EXPECT_EQ(pixelAt(image, cutout).red(), step.shown ? 0 : 128);
    keepImageOnFailure(image, "phone-frame-cutouts");
  }

  rig.view.setShape(PhoneShape::initial());
  EXPECT_FALSE(rig.view.cutoutsShown());  // no cutouts to show
}

// The layout follows the ratio it is painted at: a window at ratio 1 asks for pictures at 1×,
// the harness's render at ratio 2 for 2×, and each change has the last picture converted again.
TEST(PhoneFrameViewTest, TheLayerIsAskedForTheScreenInDevicePixelsOfEachRatio) {
  FrameViewRig rig;
  rig.view.show();
  QApplication::processEvents();
  ASSERT_NE(rig.view.windowHandle(), nullptr);
  ASSERT_EQ(rig.view.devicePixelRatioF(), 1.0);

  // Taken after the window is up, so that the resizes of the first layouts are left out.
  const int resizesBefore = rig.layer->resizes;
  EXPECT_EQ(rig.view.layoutScale(), 1.0);
  const QRectF atOne = rig.screen();
  EXPECT_EQ(rig.layer->sink->wantedSize(),
            (ScreenSize{int(std::lround(atOne.width())), int(std::lround(atOne.height()))}));

  // Painting at another ratio lays the view out again by itself. For a screen of 379 × 421 points
  // the layer is then asked for 758 × 842 pixels.
  renderWidget(rig.view, 2.0);
  EXPECT_EQ(rig.view.layoutScale(), 2.0);
  const QRectF atTwo = rig.screen();
  EXPECT_EQ(rig.layer->sink->wantedSize(), (ScreenSize{int(std::lround(atTwo.width() * 2)),
                                                       int(std::lround(atTwo.height() * 2))}));
  EXPECT_EQ(rig.layer->resizes, resizesBefore + 1);
}

TEST(PhoneFrameViewTest, ResizesWriteTheModelsRadiiOnlyWhenTheyChange) {
  FrameViewRig rig;
  int writes = 0;
  rig.model.radii.observe([&](const std::vector<double>&) { ++writes; });

  // Taller only: the width still decides the screen, so the radii stay.
  rig.resize(QSize(400, 900));
  EXPECT_EQ(writes, 0);
  rig.resize(QSize(300, 900));
  EXPECT_EQ(writes, 1);
  EXPECT_NEAR(rig.model.radii->at(0), 0.03 * rig.screen().width(), 1e-9);
}

TEST(PhoneFrameViewTest, TheToolbarSitsAboveTheScreensBottomEdge) {
  struct Case {
    std::vector<double> radii;
    // Expected gap below the toolbar: 0.45 × 40 = 18 exceeds 14, and in the last row the 60-point
    // corner is passed over for the 40-point one.
    double inset;
  };
  // 14 points, or 0.45 of the smaller bottom radius when that is more.
  const Case cases[] = {{{0, 0, 0, 0}, 14}, {{40, 40, 40, 40}, 18}, {{40, 40, 60, 40}, 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.radii));
    FrameViewRig rig;
    rig.view.setOverlayMaker([](PhoneFrameView& view) {
      return PhoneFrameView::Overlays{new FixedToolbar(&view), nullptr, {}};
    });
    rig.view.setShape(withCorners(c.radii));
    const QRectF s = rig.screen();
    const QRect toolbar = rig.view.toolbar()->geometry();
    EXPECT_EQ(toolbar.size(), QSize(120, 30));
    EXPECT_EQ(toolbar.x(), std::lround(s.center().x() - 60));
    // lround takes halves away from zero: with the screen's bottom at 610.5, the insets of 14 and
    // 18 put the top at 566.5 and 562.5, which become 567 and 563.
    EXPECT_EQ(toolbar.y(), std::lround(s.bottom() - 30 - c.inset));
  }
}

class PhoneFrameViewHoverTest : public ::testing::Test {
 protected:
  PhoneFrameViewHoverTest() {
    rig.view.setOverlayMaker([](PhoneFrameView& view) {
      return PhoneFrameView::Overlays{new FixedToolbar(&view), nullptr, {}};
    });
  }
  void livePicture() {
    rig.model.screen = PhoneScreen(PhoneScreen::Kind::sharing);
    rig.model.hasVideo = true;
    rig.view.updateToolbarVisibility();
  }
  void advance(double s) { rig.main->advance(seconds(s)); }
  // isHidden tells the toolbar's own state. isVisible would be false here in any case, because the
  // view itself is not shown in these tests.
  bool toolbarShown() const { return !rig.view.toolbar()->isHidden(); }

  FrameViewRig rig;
};

TEST_F(PhoneFrameViewHoverTest, ThePointerBackWithinHalfASecondKeepsTheHover) {
  livePicture();
  rig.view.setHover(true);
  EXPECT_TRUE(*rig.model.hover);
  EXPECT_TRUE(toolbarShown());

  rig.view.setHover(false);
  advance(0.49);
  EXPECT_TRUE(*rig.model.hover);
  rig.view.setHover(true);
  // Two seconds go far beyond the half-second wait, so the hover would be off by now if the
  // pointer's return had not cancelled it.
  advance(2);
  EXPECT_TRUE(*rig.model.hover);
  EXPECT_TRUE(toolbarShown());

  // Away for longer: off after 0.5 s, the toolbar hidden 0.2 s after that.
  rig.view.setHover(false);
  advance(0.5);
  EXPECT_FALSE(*rig.model.hover);
  EXPECT_TRUE(toolbarShown());
  advance(0.19);
  EXPECT_TRUE(toolbarShown());
  advance(0.01);
  EXPECT_FALSE(toolbarShown());
}

TEST_F(PhoneFrameViewHoverTest, PointerEventsDriveTheHover) {
  livePicture();
  QEnterEvent enter(QPointF(200, 400), QPointF(200, 400), QPointF(200, 400));
  QApplication::sendEvent(&rig.view, &enter);
  EXPECT_TRUE(*rig.model.hover);

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&rig.view, &leave);
  advance(0.5);
  EXPECT_FALSE(*rig.model.hover);

  // A move while the hover is off turns it on.
  QMouseEvent move(QEvent::MouseMove, QPointF(210, 400), QPointF(210, 400), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&rig.view, &move);
  EXPECT_TRUE(*rig.model.hover);
}

TEST_F(PhoneFrameViewHoverTest, TheToolbarWaitsForTheFirstPictureWhileHovering) {
  rig.model.screen = PhoneScreen(PhoneScreen::Kind::sharing);
  rig.view.setHover(true);
  EXPECT_FALSE(toolbarShown());  // the status card is up: no picture yet

  rig.model.hasVideo = true;
  rig.view.updateToolbarVisibility();
  EXPECT_TRUE(toolbarShown());

  rig.model.locked = true;  // the lock card replaces the picture
  rig.view.updateToolbarVisibility();
  advance(0.2);
  EXPECT_FALSE(toolbarShown());
}

TEST_F(PhoneFrameViewHoverTest, DelaysDoNothingOnceTheViewIsGone) {
  // A rig of its own, since the test destroys it while the hover-off is pending. The copy of main
  // lets time run on afterwards; a callback that still used the view would then touch freed
  // memory.
  auto rig2 = std::make_unique<FrameViewRig>();
  rig2->model.screen = PhoneScreen(PhoneScreen::Kind::sharing);
  rig2->view.setHover(true);
  rig2->view.setHover(false);
  auto main = rig2->main;
  rig2.reset();
  main->advance(seconds(1));  // neither the hover-off nor anything else runs
  SUCCEED();
}

TEST(PhoneWindowTest, WithoutACompositorTheWindowIsMaskedToTheBody) {
  struct Case {
    PhoneWindow::Outline outline;
    bool translucent;
    bool masked;
  };
  for (const Case c : {Case{PhoneWindow::Outline::transparent, true, false},
                       Case{PhoneWindow::Outline::masked, false, true}}) {
    FrameViewRig rig;
    auto model = std::make_shared<PhoneChromeModel>();
    PhoneWindow window(model, rig.video, {}, *rig.main, c.outline);
    window.resize(400, 800);
    window.show();
    EXPECT_EQ(window.windowTitle(), "Phone");
    EXPECT_EQ(window.minimumSize(), QSize(160, 160));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.testAttribute(Qt::WA_TranslucentBackground), c.translucent);
    EXPECT_EQ(window.content().geometry(), QRect(0, 0, 400, 800));
    const QRegion mask = window.mask();
    EXPECT_EQ(!mask.isEmpty(), c.masked);
    if (c.masked) {
      EXPECT_TRUE(mask.contains(QPoint(200, 400)));
      EXPECT_TRUE(mask.contains(QPoint(200, 182)));  // the body above the screen
      EXPECT_FALSE(mask.contains(QPoint(200, 100)));
      EXPECT_FALSE(mask.contains(QPoint(1, 180)));  // outside the rounded corner
      // The mask follows the body when the window changes size.
      window.resize(400, 400);
      QApplication::processEvents();
      // In the 400 × 800 window the body reached the sides. At 400 × 400 the height limits it and
      // it grows narrower, so the point near the left edge must leave the mask while the middle
      // stays in.
      EXPECT_FALSE(window.mask().contains(QPoint(5, 200)));
      EXPECT_TRUE(window.mask().contains(QPoint(200, 200)));
    }
  }
}

TEST(PhoneWindowTest, NeverFullScreenAndKeptOnClose) {
  FrameViewRig rig;
  auto model = std::make_shared<PhoneChromeModel>();
  // The QPointer turns null if the window is deleted, which is how the test sees that closing
  // keeps it; the unique_ptr does the deleting at the end.
  QPointer<PhoneWindow> window =
      new PhoneWindow(model, rig.video, {}, *rig.main, PhoneWindow::Outline::transparent);
  std::unique_ptr<PhoneWindow> owner(window.data());
  int closes = 0;
  window->onClose = [&] { ++closes; };
  window->show();
  window->setWindowState(Qt::WindowFullScreen);
  QApplication::processEvents();
  EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);

  window->close();
  // Runs any deleteLater that closing had asked for; without this a pending deletion would go
  // unnoticed.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace tessaranth::ui
