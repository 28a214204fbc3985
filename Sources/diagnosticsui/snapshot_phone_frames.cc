// The snapshot command's phone frames: the phone window's device frame around a drawn sample
// home screen, some with the window's status card over the screen.
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "diagnosticsui/snapshot.h"
#include "phone/phone_frame_layout.h"
#include "phonewindow/phone_painter_path.h"
#include "phonewindow/phone_status_card.h"
#include "ui/offscreen_render.h"

namespace tessaranth {

namespace {

// Pixels per point. The canvas size, the painter, the frame layout, the card's rendering and the
// image's device pixel ratio all take this one value, so the parts line up only while they share
// it.
constexpr double kScale = 2.0;
// Points of background on each side of the device, added outside the size that frameSize() gives.
constexpr double kMargin = 40;
constexpr char kPhoneName[] = "Galaxy Z Fold8";
constexpr char kWrongPin[] =
    "That didn't unlock it. Check it and try again (after a few tries the phone makes you wait).";

QColor grey(double white, double alpha = 1) { return QColor::fromRgbF(white, white, white, alpha); }
QColor rgb(double r, double g, double b, double alpha = 1) {
  return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                          static_cast<float>(alpha));
}

QRectF qrect(const Rect& rect) { return QRectF(rect.minX(), rect.minY(), rect.w(), rect.h()); }

// The winding rule keeps overlapping parts of the outline filled, where Qt's default odd-even rule
// would leave holes in them.
QPainterPath rounded(const Rect& rect, const std::array<double, 4>& radii) {
  QPainterPath path =
      ui::toPainterPath(PhoneFrameLayout::roundedRect(rect, {radii.begin(), radii.end()}));
  path.setFillRule(Qt::WindingFill);
  return path;
}

// Fits corner radii to an outline moved outward by `by`, or inward when it is negative, so the
// curves stay parallel. The floor at zero keeps a square corner square: 0 moved by -0.5 stays 0.
std::array<double, 4> grown(std::array<double, 4> radii, double by) {
  for (double& radius : radii) radius = std::max(0.0, radius + by);
  return radii;
}

PhoneShape oldAppShape() {
  PhoneShape shape;
  shape.aspect = 0.9;
  shape.corners = {0.03, 0.03, 0.03, 0.03};
  shape.bezel = 0.028;
  shape.hinge = PhoneShape::Hinge{0.5, 0, false, false};
  shape.exact = false;
  return shape;
}

// The drawn home screen inside the screen's rounded rectangle, origin at its top-left corner.
void homeScreen(QPainter& painter, const PhoneShape& shape, const PhoneFrameLayout& layout) {
  const double W = layout.screen.w();
  const double H = layout.screen.h();
  QLinearGradient wallpaper(0, 0, W, H);
  wallpaper.setColorAt(0, rgb(0.16, 0.22, 0.42));
  wallpaper.setColorAt(1, rgb(0.42, 0.2, 0.36));
  painter.fillRect(QRectF(0, 0, W, H), wallpaper);

  // The bar's unit is 2.5% of the screen's height, but at least 8 points, which takes over on
  // screens lower than 320.
  const double k = std::max(8.0, 0.025 * H);
  painter.fillRect(QRectF(0.05 * W, 0.5 * k, 0.08 * W, 0.6 * k), grey(1, 0.85));

  const int columns = W > H ? 7 : 5;
  // An icon fills 56% of its column and is centred in it. With W = 500 and 5 columns a column is
  // 100 wide, d is 56, and the first icon starts at x = 50 - 28 = 22; rows lie 1.6 × 56 = 89.6
  // apart.
  const double d = 0.56 * W / columns;
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 4 * columns; ++i) {
    const int column = i % columns;
    const int row = i / columns;
    const double x = (column + 0.5) * W / columns - d / 2;
    const double y = 0.42 * H + row * 1.6 * d;
    // The opacity cycles through 0.18, 0.26 and 0.34, so neighbouring icons differ.
    painter.setBrush(grey(1, 0.18 + 0.08 * (i % 3)));
    painter.drawRoundedRect(QRectF(x, y, d, d), 0.3 * d, 0.3 * d);
  }

  if (!layout.hinge) return;
  const bool halfOpen = shape.hinge && shape.hinge->halfOpen;
  const bool horizontal = shape.hinge && shape.hinge->horizontal;
  const Rect& hinge = *layout.hinge;
  // The sample folds are lines without thickness, so the hinge's shorter side can be 0; the
  // minimum of 6 points, or 10 when half open, keeps the crease visible.
  const double t = std::max(std::min(hinge.w(), hinge.h()), halfOpen ? 10.0 : 6.0);
  const double dark = halfOpen ? 0.32 : 0.2;
  const double light = halfOpen ? 0.09 : 0.06;
  QLinearGradient band = horizontal
                             ? QLinearGradient(0, hinge.midY() - t / 2, 0, hinge.midY() + t / 2)
                             : QLinearGradient(hinge.midX() - t / 2, 0, hinge.midX() + t / 2, 0);
  // Clear at both edges, dark on either side of a thin highlight in the middle. For a band 10
  // points thick the dark lines lie at 3.8 and 6.2 and the highlight at 5, and the clear ends let
  // the crease fade into the wallpaper.
  band.setColorAt(0, grey(0, 0));
  band.setColorAt(0.38, grey(0, dark));
  band.setColorAt(0.5, grey(1, light));
  band.setColorAt(0.62, grey(0, dark));
  band.setColorAt(1, grey(0, 0));
  // Between the two end points only: the band crosses the whole screen.
  const QRectF area =
      horizontal ? QRectF(0, hinge.midY() - t / 2, W, t) : QRectF(hinge.midX() - t / 2, 0, t, H);
  painter.fillRect(area, band);
}

}  // namespace

// Fills the status card's model for a sample and returns whether the card is drawn at all. On
// false only the name has been set, and the caller passes no overlay. The corner radii and
// canRemember are left to frame(), which knows the layout.
bool Snapshot::sampleChrome(std::string_view name, PhoneChromeModel& model) {
  model.name = std::string(kPhoneName);
  if (name == "phone-cover") {
    model.screen = PhoneScreen::ended(std::string(PhoneScreen::Reason::stopped));
    model.hadVideo = true;
    return true;
  }
  // The prefix takes in all three locked samples; the lines below then tell the remembered and the
  // wrong-PIN ones apart by their full names.
  if (!name.starts_with("phone-locked")) return false;
  model.screen = PhoneScreen::ended(std::string(PhoneScreen::Reason::locked));
  model.hadVideo = true;
  model.locked = true;
  model.secure = true;
  model.canUnlock = true;
  model.remembered = name == "phone-locked-remembered";
  if (name == "phone-locked-wrong") model.unlockError = std::string(kWrongPin);
  return true;
}

// Builds the geometry a phone would report in each posture, in the pixels of the current rotation.
// Half open shares the turned display's numbers and differs only in the fold's halfOpen flag.
PhoneGeometry Snapshot::sampleDisplay(SampleDisplay display) {
  PhoneGeometry geometry;
  const bool cover = display == SampleDisplay::cover;
  const bool turned = display == SampleDisplay::turned || display == SampleDisplay::halfOpen;
  geometry.width = cover ? 1080 : turned ? 2184 : 1968;
  geometry.height = cover ? 2520 : turned ? 1968 : 2184;
  geometry.density = cover ? 450 : 420;
  geometry.xdpi = geometry.ydpi = cover ? 422 : 373;
  geometry.rotation = turned ? 1 : 0;
  const double corner = cover ? 58 : 42;
  geometry.corners = {corner, corner, corner, corner};
  // The turned cutout is the open one after a quarter turn: x becomes the old y, 46, and y becomes
  // 1968 - 1580 - 64 = 324. On the cover it is centred, as 508 + 32 is half of 1080. Change the
  // open and turned values together.
  geometry.cutouts = {cover    ? Rect{508, 34, 64, 64}
                      : turned ? Rect{46, 324, 64, 64}
                               : Rect{1580, 46, 64, 64}};
  if (!cover) {
    PhoneGeometry::Fold fold;
    // The fold runs through the middle, 984 being half of 1968, as a rectangle with no thickness
    // that spans the whole display. Turning the phone swaps its axes, which is why `horizontal`
    // follows `turned`.
    fold.bounds = turned ? Rect{0, 984, 2184, 0} : Rect{984, 0, 0, 2184};
    fold.horizontal = turned;
    fold.halfOpen = display == SampleDisplay::halfOpen;
    geometry.fold = fold;
  }
  return geometry;
}

// Each name does double duty: sampleChrome() picks the card by it and phoneFrames() makes the file
// name from it. Names and order match SnapshotOptions::kPhoneFrames, so change both lists
// together. The unfolding sample is a shape halfway between cover and open.
std::vector<Snapshot::PhoneSample> Snapshot::phoneSamples() {
  const PhoneShape open(sampleDisplay(SampleDisplay::open));
  const PhoneShape turned(sampleDisplay(SampleDisplay::turned));
  const PhoneShape halfOpen(sampleDisplay(SampleDisplay::halfOpen));
  const PhoneShape cover(sampleDisplay(SampleDisplay::cover));
  return {
      {"phone-open", open, 520},
      {"phone-landscape", turned, 520},
      {"phone-halfopen", halfOpen, 520},
      {"phone-cover", cover, 300},
      {"phone-old-app", oldAppShape(), 520},
      {"phone-unfolding", cover.interpolated(open, 0.5), 420},
      {"phone-locked", open, 520},
      {"phone-locked-remembered", cover, 300},
      {"phone-locked-wrong", open, 520},
  };
}

// `shortSide` is the screen's shorter side without the bezel, and the aspect is width over height.
// The bezel is a fraction of that shorter side and is added at both ends: aspect 0.9, side 520 and
// bezel 0.028 give about 549.1 × 606.9.
QSizeF Snapshot::frameSize(const PhoneShape& shape, double shortSide) {
  const double a = shape.aspect;
  const double width = a <= 1 ? shortSide : shortSide * a;
  const double height = a <= 1 ? shortSide / a : shortSide;
  const double bezel = std::min(width, height) * shape.bezel;
  return QSizeF(width + 2 * bezel, height + 2 * bezel);
}

bool Snapshot::phoneFrames(const std::filesystem::path& folder,
                           const std::function<void(const std::string& line)>& complain) {
  bool written = true;
  for (const PhoneSample& sample : phoneSamples()) {
    // A fresh model for each sample, because frame() writes into the one it is given and nothing
    // may carry over to the next picture.
    PhoneChromeModel model;
    const bool overlay = sampleChrome(sample.name, model);
    const QImage picture =
        frame(sample.shape, frameSize(sample.shape, sample.shortSide), overlay ? &model : nullptr);
    const std::filesystem::path to = folder / (sample.name + ".png");
    // What cannot be drawn or written is named, and the next frame is drawn.
    std::optional<std::string> why;
    if (picture.isNull()) {
      why = "the picture could not be drawn";
    } else {
      why = writePng(picture, to);
    }
    // An empty reason means the file was written. One failure makes the final result false,
    // whatever the later frames do.
    if (!why) continue;
    written = false;
    if (complain) complain(notWritten(to, *why));
  }
  return written;
}

// Paints from back to front: background, shadowed body, shading, edge lines, home screen, card,
// cutouts. `size` includes the bezel but not the margin. A null `overlay` leaves the home screen
// bare; otherwise its radii and canRemember are overwritten here. Returns a null image when the
// canvas cannot be made.
QImage Snapshot::frame(const PhoneShape& shape, QSizeF size, PhoneChromeModel* overlay) {
  const double canvasWidth = size.width() + 2 * kMargin;
  const double canvasHeight = size.height() + 2 * kMargin;
  const double pixelsWide = std::floor(kScale * canvasWidth);
  const double pixelsHigh = std::floor(kScale * canvasHeight);
  // Written as a negated "in range" so that NaN, which fails every comparison, is refused too. It
  // has to come before the casts below, since converting a double that does not fit an int is
  // undefined.
  if (!(pixelsWide >= 1 && pixelsHigh >= 1 && pixelsWide <= ui::kOffscreenMaxSide &&
        pixelsHigh <= ui::kOffscreenMaxSide)) {
    return {};
  }
  QImage image(static_cast<int>(pixelsWide), static_cast<int>(pixelsHigh),
               QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);

  // The layout starts at 0,0 without the margin. The shadow scene therefore shifts its path
  // itself, while everything after the translate below uses layout coordinates directly.
  const PhoneFrameLayout layout(Rect{0, 0, size.width(), size.height()}, shape, kScale);
  const Rect outerRect = layout.screen.insetBy(-layout.bezel);
  const QPainterPath outer = rounded(outerRect, layout.outerRadii);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(kScale, kScale);
    painter.fillRect(QRectF(0, 0, canvasWidth, canvasHeight), grey(0.36));

    // The body under its shadow: 30 pixels of blur, 10 pixels toward the top, black at 0.5 (the
    // effect draws in device pixels).
    {
      // The scene owns the body once it is added, and the body owns its effect, so both go when
      // this block ends.
      QGraphicsScene scene;
      scene.setSceneRect(0, 0, canvasWidth, canvasHeight);
      auto* body = new QGraphicsPathItem(outer.translated(kMargin, kMargin));
      body->setBrush(rgb(0.08, 0.085, 0.095));
      body->setPen(Qt::NoPen);
      auto* shadow = new QGraphicsDropShadowEffect;
      shadow->setBlurRadius(30);
      shadow->setOffset(0, -10);
      shadow->setColor(grey(0, 0.5));
      body->setGraphicsEffect(shadow);
      scene.addItem(body);
      scene.render(&painter, QRectF(0, 0, canvasWidth, canvasHeight), scene.sceneRect());
    }

    painter.translate(kMargin, kMargin);
    // Shading of the body, top to bottom.
    {
      painter.save();
      painter.setClipPath(outer);
      QLinearGradient shading(0, outerRect.minY(), 0, outerRect.maxY());
      shading.setColorAt(0, rgb(0.115, 0.12, 0.133));
      shading.setColorAt(1, rgb(0.045, 0.048, 0.056));
      painter.fillRect(qrect(outerRect), shading);
      painter.restore();
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(grey(1, 0.13), 1));
    painter.drawPath(rounded(outerRect.insetBy(0.5), grown(layout.outerRadii, -0.5)));
    painter.setPen(QPen(grey(0, 0.75), 1.5));
    // The same idea outward: 1.5 wide and moved out by 0.75, the line touches the screen's edge
    // without covering any of it.
    painter.drawPath(rounded(layout.screen.insetBy(-0.75), grown(layout.screenRadii, 0.75)));
    painter.setPen(Qt::NoPen);

    const QRectF screen = qrect(layout.screen);
    {
      painter.save();
      painter.setClipPath(rounded(layout.screen, layout.screenRadii));
      painter.translate(screen.topLeft());
      homeScreen(painter, shape, layout);
      painter.restore();
    }

    if (overlay) {
      overlay->radii = std::vector<double>(layout.screenRadii.begin(), layout.screenRadii.end());
      overlay->canRemember = true;  // a computer with a keyring
      ui::PhoneStatusCard::Callbacks callbacks{[] {}, [] {}, [] {},
                                               [](std::optional<std::string>, bool) {}, [] {}};
      // Shown, though never on a screen: the card's scroll area sizes its page and hides its bar
      // only for a shown widget, as in the phone window. It is shown in a plain holder, which
      // has no size limits for the platform to be told of.
      QWidget holder;
      holder.setAttribute(Qt::WA_DontShowOnScreen);
      // A widget takes whole points only, so a height of 577.78 gives a card 578 high; drawing it
      // into the exact `screen` rectangle below takes up the difference.
      const QSize cardSize(static_cast<int>(std::round(screen.width())),
                           static_cast<int>(std::round(screen.height())));
      holder.resize(cardSize);
      // Owned by the holder, as Qt's children are.
      ui::PhoneStatusCard& card = *new ui::PhoneStatusCard(*overlay, std::move(callbacks), &holder);
      card.setGeometry(QRect(QPoint(0, 0), cardSize));
      holder.show();
      // Delivers pending layout requests only, so no other posted event runs in the middle of a
      // picture. The number of rounds is fixed, which ends the loop even if layouts keep asking
      // for more.
      for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      }
      if (card.layout()) card.layout()->activate();
      const QImage drawn = ui::renderOffscreen(card, kScale);
      if (!drawn.isNull()) painter.drawImage(screen, drawn);
    }

    // The cutouts, black over everything.
    painter.save();
    painter.translate(screen.topLeft());
    QPainterPath cutouts = ui::toPainterPath(layout.cutoutPath());
    cutouts.setFillRule(Qt::WindingFill);
    painter.fillPath(cutouts, QColor(0, 0, 0));
    painter.restore();
  }
  // Set only after the painter is gone: a painter on an image with a ratio of 2 scales by itself,
  // which would double the scale applied above.
  image.setDevicePixelRatio(kScale);
  return image;
}

}  // namespace tessaranth
