#include "phonewindow/phone_frame_view.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QScreen>
#include <QTransform>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "phonewindow/phone_cutout_view.h"
#include "phonewindow/phone_frame_input.h"
#include "phonewindow/phone_input_driver.h"
#include "phonewindow/phone_painter_path.h"
#include "phonewindow/phone_toolbar.h"
#include "ui/phone_picture_sink.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

QColor bodyTop() { return QColor::fromRgbF(0.115f, 0.12f, 0.133f); }
QColor bodyBottom() { return QColor::fromRgbF(0.045f, 0.048f, 0.056f); }
QColor grey(float white, float alpha) { return QColor::fromRgbF(white, white, white, alpha); }

std::vector<double> shifted(const std::array<double, 4>& radii, double by) {
  std::vector<double> result;
  for (double radius : radii) result.push_back(std::max(radius + by, 0.0));
  return result;
}

QPainterPath outlineOf(const Rect& rect, const std::vector<double>& radii) {
  return toPainterPath(PhoneFrameLayout::roundedRect(rect, radii));
}

QPainterPath strokeOf(const QPainterPath& path, qreal width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  return stroker.createStroke(path);
}

// What the rounded screen leaves of its rectangle at each corner: the body is painted there
// instead of clipping the picture.
QPainterPath sliversOf(const QRectF& r, const std::array<double, 4>& radii) {
  const double half = std::min(r.width(), r.height()) / 2;
  auto limited = [half](double radius) { return radius > 0 ? std::min(radius, half) : 0.0; };
  const double tl = limited(radii[0]), tr = limited(radii[1]);
  const double br = limited(radii[2]), bl = limited(radii[3]);
  QPainterPath path;
  if (tl > 0) {
    path.moveTo(r.left(), r.top());
    path.lineTo(r.left() + tl, r.top());
    path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 90, 90);
    path.closeSubpath();
  }
  if (tr > 0) {
    path.moveTo(r.right(), r.top());
    path.lineTo(r.right(), r.top() + tr);
    path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 0, 90);
    path.closeSubpath();
  }
  if (br > 0) {
    path.moveTo(r.right(), r.bottom());
    path.lineTo(r.right() - br, r.bottom());
    path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 270, 90);
    path.closeSubpath();
  }
  if (bl > 0) {
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.bottom() - bl);
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 180, 90);
    path.closeSubpath();
  }
  return path;
}

// The largest whole-point rectangle inside `r`: an overlay placed there never covers the frame.
QRect inside(const QRectF& r) {
  const int left = static_cast<int>(std::ceil(r.left()));
  const int top = static_cast<int>(std::ceil(r.top()));
  const int right = static_cast<int>(std::floor(r.right()));
  const int bottom = static_cast<int>(std::floor(r.bottom()));
  return QRect(left, top, std::max(right - left, 0), std::max(bottom - top, 0));
}

// How far the cutouts reach in from each edge of a screen `width` × `height` (left, top, right,
// bottom): each counts at the edge it lies nearest to.
std::vector<double> cutoutInsets(const std::vector<PhoneShape::Cutout>& cutouts, double width,
                                 double height) {
  std::vector<double> insets(4, 0.0);
  for (const auto& cutout : cutouts) {
    const Rect r = cutout.rect.standardized();
    if (!(r.width > 0) || !(r.height > 0)) continue;
    const double away[4] = {r.x, r.y, width - (r.x + r.width), height - (r.y + r.height)};
    const double reach[4] = {r.x + r.width, r.y + r.height, width - r.x, height - r.y};
    std::size_t nearest = 0;
    for (std::size_t edge = 1; edge < 4; ++edge)
      if (away[edge] < away[nearest]) nearest = edge;
    insets[nearest] = std::max(insets[nearest], std::max(reach[nearest], 0.0));
  }
  return insets;
}

// How far the cutouts of `layout` reach into the card laid over its `screen` from each edge,
// measured from the card's own edges, which lie on whole points inside the screen's.
std::vector<double> cardInsets(const PhoneFrameLayout& layout, const QRectF& screen) {
  std::vector<double> insets =
      cutoutInsets(layout.cutouts, layout.screen.width, layout.screen.height);
  const QRect card = inside(screen);
  const double trimmed[4] = {card.left() - screen.left(), card.top() - screen.top(),
                             screen.right() - (card.left() + card.width()),
                             screen.bottom() - (card.top() + card.height())};
  for (std::size_t edge = 0; edge < 4; ++edge)
    if (insets[edge] > 0) insets[edge] = std::max(insets[edge] - trimmed[edge], 0.0);
  return insets;
}

}  // namespace

PhoneFrameView::PhoneFrameView(PhoneChromeModel& model, std::shared_ptr<PhoneVideo> video,
                               Send send, Executor& main, QWidget* parent)
    : QWidget(parent),
      model_(model),
      video_(std::move(video)),
      send_(std::move(send)),
      main_(main),
      cutoutView_(new PhoneCutoutView(this)),
      frameLayout_(Rect{}, PhoneShape::initial(), 2),
      input_(std::make_unique<PhoneFrameInput>(*this, main)) {
  // Everything outside the body stays clear: the view paints no background of its own.
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
  setMouseTracking(true);
  toolbarFade_.setDuration(kToolbarFadeMilliseconds);
  connect(&toolbarFade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { toolbarFadeStep(value.toReal()); });
  connect(&toolbarFade_, &QVariantAnimation::finished, this, [this] { toolbarFadeEnded(); });
  setFocusPolicy(Qt::StrongFocus);
  cutoutView_->hide();
  sink_ = std::make_shared<PhonePictureSink>(this, [this] { pictureArrived(); });
  if (video_) video_->layer()->setSink(sink_);
  rebuildOverlays();
}

PhoneFrameView::~PhoneFrameView() {
  // The layer may present until it has heard of the detach: the sink stops waking this view now.
  sink_->detach();
}

void PhoneFrameView::setActions(Actions actions) {
  actions_ = std::move(actions);
  rebuildOverlays();
}

void PhoneFrameView::setOverlayMaker(OverlayMaker maker) {
  overlayMaker_ = std::move(maker);
  rebuildOverlays();
}

void PhoneFrameView::rebuildOverlays() {
  // The old overlays hold the old callbacks: they go, and new ones capture the current actions.
  toolbarFade_.stop();
  std::unique_ptr<QWidget>(toolbar_.data()).reset();
  std::unique_ptr<QWidget>(status_.data()).reset();
  Overlays overlays = overlayMaker_ ? overlayMaker_(*this) : Overlays{};
  toolbar_ = overlays.toolbar;
  status_ = overlays.status;
  statusFits_ = std::move(overlays.statusFits);
  // Back to front over the screen: status card, cutouts, toolbar.
  if (status_) {
    status_->setParent(this);
    status_->installEventFilter(this);
    status_->stackUnder(cutoutView_);
    status_->setHidden(model_.showingPicture());
  }
  cutoutView_->raise();
  if (toolbar_) {
    toolbar_->setParent(this);
    toolbar_->raise();
    toolbar_->setHidden(!model_.toolbarShown());
  }
  updateToolbarVisibility();
  layoutPass();
  cardNeedChanged();
}

void PhoneFrameView::cardNeedChanged() {
  if (onCardNeedChanged) onCardNeedChanged();
}

bool PhoneFrameView::cardFitsAt(QSize size) const {
  if (!statusFits_ || !status_) return true;
  const PhoneFrameLayout layout(Rect{0, 0, double(size.width()), double(size.height())}, shape_,
                                windowScale());
  const Rect& screen = layout.screen;
  const QRectF place(screen.x, screen.y, screen.width, screen.height);
  return statusFits_(inside(place).size(),
                     morphing_ ? std::vector<double>(4, 0.0) : cardInsets(layout, place));
}

void PhoneFrameView::setShape(const PhoneShape& shape) {
  if (shape == shape_) return;
  shape_ = shape;
  layoutPass();
}

void PhoneFrameView::setMorphing(bool morphing) {
  if (morphing == morphing_) return;
  morphing_ = morphing;
  layoutPass();
}

bool PhoneFrameView::cutoutsShown() const { return !cutoutView_->isHidden(); }

bool PhoneFrameView::live() const {
  return model_.screen->kind() == PhoneScreen::Kind::sharing && *model_.linked;
}

bool PhoneFrameView::cardCovers() const { return status_ && !status_->isHidden(); }

void PhoneFrameView::setHover(bool on) {
  hideToolbar_.cancel();
  if (on) {
    model_.hover = true;
    updateToolbarVisibility();
    return;
  }
  QPointer<PhoneFrameView> self(this);
  hideToolbar_ = main_.after(kHoverOffDelay, [self] {
    if (!self) return;
    self->model_.hover = false;
    self->updateToolbarVisibility();
  });
}

void PhoneFrameView::updateToolbarVisibility() {
  if (!toolbar_) return;
  if (model_.toolbarShown()) {
    toolbarHide_.cancel();
    if (toolbar_->isHidden()) {
      fadeToolbar(0, 1);
      toolbar_->show();
    } else if (toolbar_->graphicsEffect()) {
      fadeToolbar(toolbarOpacity(), 1);
    }
  } else if (!toolbar_->isHidden() && !toolbarHide_.isActive()) {
    fadeToolbar(toolbarOpacity(), 0);
    // A hidden toolbar takes no clicks; hiding comes once the fade is over.
    QPointer<PhoneFrameView> self(this);
    toolbarHide_ = main_.after(kToolbarHideDelay, [self] {
      if (self && self->toolbar_ && !self->model_.toolbarShown()) self->toolbar_->hide();
    });
  }
  layoutPass();
}

qreal PhoneFrameView::toolbarOpacity() const {
  if (!toolbar_) return 0;
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(toolbar_->graphicsEffect());
  return effect ? effect->opacity() : 1;
}

void PhoneFrameView::fadeToolbar(qreal from, qreal to) {
  toolbarFade_.stop();
  if (from == to && to == 1) {
    toolbar_->setGraphicsEffect(nullptr);
    return;
  }
  // The effect renders the toolbar offscreen on every paint: it lives only while the fade runs
  // and while the toolbar is faded out.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(toolbar_->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(toolbar_);
    toolbar_->setGraphicsEffect(effect);
  }
  effect->setOpacity(from);
  toolbarFade_.setStartValue(from);
  toolbarFade_.setEndValue(to);
  toolbarFade_.start();
}

void PhoneFrameView::toolbarFadeStep(qreal opacity) {
  if (!toolbar_) return;
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(toolbar_->graphicsEffect()))
    effect->setOpacity(opacity);
}

void PhoneFrameView::toolbarFadeEnded() {
  if (toolbar_ && toolbarFade_.endValue().toReal() == 1) toolbar_->setGraphicsEffect(nullptr);
}

void PhoneFrameView::detachPicture() {
  if (video_) video_->layer()->setSink(nullptr);
}

qreal PhoneFrameView::windowScale() const {
  return window()->windowHandle() ? devicePixelRatioF() : 2.0;
}

void PhoneFrameView::layoutPass() { layoutAt(windowScale()); }

void PhoneFrameView::layoutAt(qreal scale) {
  // Visibility updates ask for a pass too: the frame is drawn again only when what it is drawn
  // from changed.
  LaidOut key{size(), shape_, scale, morphing_};
  if (key != laidOut_) {
    laidOut_ = std::move(key);
    layOutFrame(scale);
  }

  if (status_) status_->setGeometry(inside(screen_));

  const auto& radii = frameLayout_.screenRadii;
  std::vector<double> laidOut(radii.begin(), radii.end());
  if (*model_.radii != laidOut) model_.radii = std::move(laidOut);
  // Measured from the card's own edges, which lie on whole points inside the screen's.
  std::vector<double> insets(4, 0.0);
  if (!morphing_) insets = cardInsets(frameLayout_, screen_);
  if (*model_.cutoutInsets != insets) model_.cutoutInsets = std::move(insets);

  placeToolbar();
}

void PhoneFrameView::layOutFrame(qreal scale) {
  scale_ = scale;
  frameLayout_ = PhoneFrameLayout(Rect{0, 0, double(width()), double(height())}, shape_, scale);
  const PhoneFrameLayout& layout = frameLayout_;
  const Rect& screen = layout.screen;
  screen_ = QRectF(screen.x, screen.y, screen.width, screen.height);

  // Body, rim and glass edge. The body's fill leaves out the screen, which covers it anyway, so
  // a picture's repaint does not fill the area under it twice.
  const Rect outer = screen.insetBy(-layout.bezel);
  const QPainterPath outline = outlineOf(outer, shifted(layout.outerRadii, 0));
  const bool outlineChanged = outline != bodyPath_;
  bodyPath_ = outline;
  framePath_ = outline;
  framePath_.addRect(screen_);
  framePath_.setFillRule(Qt::OddEvenFill);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, bodyTop());
  gradient.setColorAt(1, bodyBottom());
  bodyBrush_ = QBrush(gradient);
  rimPath_ = strokeOf(outlineOf(outer.insetBy(0.5), shifted(layout.outerRadii, -0.5)), 1);
  glassPath_ = strokeOf(outlineOf(screen.insetBy(-0.75), shifted(layout.screenRadii, 0.75)), 1.5);

  // Screen corners: one radius when all four agree within a quarter point.
  const auto& radii = layout.screenRadii;
  const bool uniform = std::all_of(radii.begin(), radii.end(), [&](double radius) {
    return std::abs(radius - radii[0]) < kUniformCorners;
  });
  corners_ = uniform ? std::array<double, 4>{radii[0], radii[0], radii[0], radii[0]} : radii;
  slivers_ = sliversOf(screen_, corners_);

  // What a new picture repaints, and the frame within it: the rounded corners (the glass edge
  // included) and the strips between the screen and the whole points around it.
  pictureArea_ = screen_.toAlignedRect();
  const QRectF area(pictureArea_);
  std::vector<QRectF> frameAreas;
  // Whole points, and never overlapping: a pixel drawn by two tiles would be blended twice.
  const double half = std::floor(std::min(area.width(), area.height()) / 2);
  double reach[4];
  for (std::size_t i = 0; i < 4; ++i) reach[i] = std::min(std::ceil(corners_[i] + 2), half);
  frameAreas.push_back(QRectF(area.left(), area.top(), reach[0], reach[0]));
  frameAreas.push_back(QRectF(area.right() - reach[1], area.top(), reach[1], reach[1]));
  frameAreas.push_back(
      QRectF(area.right() - reach[2], area.bottom() - reach[2], reach[2], reach[2]));
  frameAreas.push_back(QRectF(area.left(), area.bottom() - reach[3], reach[3], reach[3]));
  // The strips run between the corners' squares.
  const QRectF strips[4] = {
      {area.left() + reach[0], area.top(), area.width() - reach[0] - reach[1],
       screen_.top() - area.top()},
      {area.left() + reach[3], screen_.bottom(), area.width() - reach[3] - reach[2],
       area.bottom() - screen_.bottom()},
      {area.left(), area.top() + reach[0], screen_.left() - area.left(),
       area.height() - reach[0] - reach[3]},
      {screen_.right(), area.top() + reach[1], area.right() - screen_.right(),
       area.height() - reach[1] - reach[2]},
  };
  for (const QRectF& strip : strips) frameAreas.push_back(strip);
  frameTiles_.clear();
  for (const QRectF& tileArea : frameAreas) {
    if (tileArea.isEmpty()) continue;
    QImage image(
        QSize(int(std::ceil(tileArea.width() * scale)), int(std::ceil(tileArea.height() * scale))),
        QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter tilePainter(&image);
    tilePainter.setRenderHint(QPainter::Antialiasing);
    tilePainter.setPen(Qt::NoPen);
    tilePainter.translate(-tileArea.topLeft());
    paintFrame(tilePainter);
    paintOverScreen(tilePainter);
    tilePainter.end();
    image.setDevicePixelRatio(1);  // drawn pixel for pixel
    frameTiles_.push_back({tileArea, std::move(image)});
  }

  // Cutouts, in a pass-through view over the screen.
  const QRect cutoutArea = screen_.toAlignedRect();
  cutoutView_->setGeometry(cutoutArea);
  cutoutView_->setPath(toPainterPath(layout.cutoutPath())
                           .translated(screen_.topLeft() - QPointF(cutoutArea.topLeft())));
  cutoutView_->setHidden(morphing_ || layout.cutouts.empty());

  // Hinge band.
  hingeVisible_ = layout.hinge.has_value() && shape_.hinge.has_value();
  if (hingeVisible_) {
    const bool halfOpen = shape_.hinge->halfOpen;
    const Rect& hinge = *layout.hinge;
    const double band = std::max(std::min(hinge.w(), hinge.h()), halfOpen ? 10.0 : 6.0);
    const float edge = halfOpen ? 0.32f : 0.2f;
    const float centre = halfOpen ? 0.09f : 0.06f;
    QLinearGradient shading;
    if (shape_.hinge->horizontal) {
      hingeBand_ =
          QRectF(screen_.left(), screen_.top() + hinge.midY() - band / 2, screen_.width(), band);
      shading = QLinearGradient(0, hingeBand_.top(), 0, hingeBand_.bottom());
    } else {
      hingeBand_ =
          QRectF(screen_.left() + hinge.midX() - band / 2, screen_.top(), band, screen_.height());
      shading = QLinearGradient(hingeBand_.left(), 0, hingeBand_.right(), 0);
    }
    shading.setColorAt(0, grey(0, 0));
    shading.setColorAt(0.38, grey(0, edge));
    shading.setColorAt(0.5, grey(1, centre));
    shading.setColorAt(0.62, grey(0, edge));
    shading.setColorAt(1, grey(0, 0));
    hingeBrush_ = QBrush(shading);
  }

  // The picture is converted at the screen's size in device pixels, never larger.
  const ScreenSize wanted{static_cast<int>(std::lround(screen_.width() * scale)),
                          static_cast<int>(std::lround(screen_.height() * scale))};
  if (sink_->setWantedSize(wanted) && video_) video_->layer()->sinkResized();

  if (outlineChanged && onOutlineChanged) onOutlineChanged();
  update();
}

void PhoneFrameView::placeToolbar() {
  if (!toolbar_) return;
  // The toolbar's contents margins hold its shadow: its contents are what is placed.
  const QMargins margins = toolbar_->contentsMargins();
  // Centred on the screen and kept inside the window: a bar wider than that tightens, or moves
  // buttons into its "…" menu.
  const double centre = screen_.center().x();
  if (auto* bar = dynamic_cast<PhoneToolbar*>(toolbar_.data())) {
    bar->setAvailableWidth(2 * std::min(centre, width() - centre) - 2 * kToolbarEdge);
  }
  const QSize size = toolbar_->sizeHint().shrunkBy(margins);
  const auto& radii = frameLayout_.screenRadii;
  const double inset = std::max(kToolbarInset, 0.45 * std::min(radii[2], radii[3]));
  const double x = std::round(centre - size.width() / 2.0);
  const double y = std::round(screen_.bottom() - size.height() - inset);
  toolbar_->setGeometry(QRect(static_cast<int>(x), static_cast<int>(y), size.width(), size.height())
                            .marginsAdded(margins));
}

void PhoneFrameView::watchWindow() {
  QWindow* handle = window()->windowHandle();
  if (!handle || handle == watchedWindow_) return;
  watchedWindow_ = handle;
  // Qt 6.4 sends no event of its own when the pixel ratio changes: a new screen, or a screen
  // whose density changes, is when it may have.
  connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
    watchScreen(screen);
    layoutPass();
  });
  watchScreen(handle->screen());
  layoutPass();
}

void PhoneFrameView::watchScreen(QScreen* screen) {
  disconnect(screenLogicalDpi_);
  disconnect(screenPhysicalDpi_);
  if (!screen) return;
  screenLogicalDpi_ =
      connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { layoutPass(); });
  screenPhysicalDpi_ =
      connect(screen, &QScreen::physicalDotsPerInchChanged, this, [this] { layoutPass(); });
}

void PhoneFrameView::pictureArrived() { update(pictureArea_); }

bool PhoneFrameView::event(QEvent* event) {
  if (event->type() == QEvent::Show) watchWindow();
  // An overlay whose size changed (the toolbar's notice) asks to be placed again.
  if (event->type() == QEvent::LayoutRequest) placeToolbar();
  if (event->type() == QEvent::ShortcutOverride) {
    // Only keys the phone uses are kept from the menus' shortcuts (Ctrl+Q still quits).
    if (PhoneFrameInput::claims(*static_cast<QKeyEvent*>(event))) {
      event->accept();
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress) {
    // Tab and Backtab go to the phone instead of moving the focus.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      return true;
    }
  }
  return QWidget::event(event);
}

void PhoneFrameView::releaseTouches() { input_->releaseTouches(); }

void PhoneFrameView::debug(const std::string& line) { PhoneInputDriver(*this, main_).run(line); }

void PhoneFrameView::mousePressEvent(QMouseEvent* event) {
  input_->press(event->button(), event->position(), event->globalPosition());
  event->accept();
}

void PhoneFrameView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click is a press like any other.
  mousePressEvent(event);
}

void PhoneFrameView::mouseReleaseEvent(QMouseEvent* event) {
  input_->release(event->button(), event->position());
  event->accept();
}

void PhoneFrameView::wheelEvent(QWheelEvent* event) { input_->wheel(*event); }

void PhoneFrameView::keyPressEvent(QKeyEvent* event) {
  // Under a card the phone cannot be seen: what is typed acts on the window alone (Return
  // unlocks or asks again), never on a phone screen that nobody sees.
  if (input_->key(*event, !cardCovers())) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PhoneFrameView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // A card that takes the keyboard (the lock card) keeps it: a click on the frame around it, or
  // the window coming back to the front, gives it back to the card.
  if (cardCovers() && status_->focusProxy()) status_->setFocus(event->reason());
}

void PhoneFrameView::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

bool PhoneFrameView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == status_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    // The card lies on whole points inside the screen, and Qt repaints only what the card
    // covers: the screen's last device pixels around it would keep the picture they showed (a
    // picture that no longer comes, once the phone stopped), or the card's colour once it goes.
    update(pictureArea_);
  }
  if (watched == status_ && event->type() == QEvent::KeyPress) {
    // Typed into a card (the lock card's entry, a button): it acts on the window as it does while
    // the phone is not live, and goes no further up, so the PIN's Return or an arrow that the
    // entry left unused never lands on the phone's lock screen.
    auto* key = static_cast<QKeyEvent*>(event);
    if (input_->key(*key, false)) {
      key->accept();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PhoneFrameView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutPass();
}

void PhoneFrameView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHover(true);
}

void PhoneFrameView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHover(false);
}

void PhoneFrameView::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  input_->move(event->position(), event->globalPosition(), event->buttons());
  if (!*model_.hover) setHover(true);
}

void PhoneFrameView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Painted at another pixel ratio than laid out (a render into an image of its own): the
  // screen's edges and the picture's size follow the device painted on.
  const qreal ratio = painter.deviceTransform().m11();
  if (ratio > 0 && ratio != scale_) layoutAt(ratio);

  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // A new picture repaints the screen's rectangle alone: the frame there is only its corners
  // and the edges' last device pixels, copied from the tiles the layout drew, instead of
  // rasterising the whole frame's paths for them.
  const bool screenOnly = pictureArea_.contains(event->rect());
  if (!screenOnly) paintFrame(painter);

  const std::shared_ptr<const ScreenPicture> picture = sink_->take();
  if (cardCovers()) {
    // The card lies on whole points inside the screen and rounds its own corners: what shows
    // around it (a device pixel at scale 2) is its own colour, never a line of the picture.
    painter.fillRect(screen_, Vem::canvas());
  } else if (picture) {
    drawPicture(painter, *picture);
  } else {
    painter.fillRect(screen_, Qt::black);
  }
  if (hingeVisible_) painter.fillRect(hingeBand_.intersected(screen_), hingeBrush_);

  if (!screenOnly) {
    paintOverScreen(painter);
    return;
  }
  for (const FrameTile& tile : frameTiles_) drawOneToOne(painter, tile.area.topLeft(), tile.image);
}

void PhoneFrameView::drawOneToOne(QPainter& painter, QPointF at, const QImage& image) const {
  const QTransform device = painter.deviceTransform();
  if (device.type() <= QTransform::TxScale && device.m11() == scale_ && device.m22() == scale_) {
    // In device pixels the image is a plain copy: drawn without the pixel-ratio scale, the
    // painter takes its blit path.
    painter.save();
    painter.setWorldTransform(QTransform::fromScale(1 / scale_, 1 / scale_), true);
    painter.drawImage(QPointF(at.x() * scale_, at.y() * scale_), image);
    painter.restore();
    return;
  }
  painter.drawImage(QRectF(at, QSizeF(image.size()) / scale_), image);
}

void PhoneFrameView::paintFrame(QPainter& painter) const {
  painter.fillPath(framePath_, bodyBrush_);
  painter.fillPath(rimPath_, grey(1, 0.13f));
}

void PhoneFrameView::paintOverScreen(QPainter& painter) const {
  if (!slivers_.isEmpty()) painter.fillPath(slivers_, bodyBrush_);
  painter.fillPath(glassPath_, grey(0, 0.75f));
}

void PhoneFrameView::drawPicture(QPainter& painter, const ScreenPicture& picture) const {
  const bool whole = picture.width > 0 && picture.height > 0 &&
                     picture.stride >= picture.width * 4 &&
                     picture.pixels.size() >= std::size_t(picture.stride) * picture.height;
  if (!whole) {
    painter.fillRect(screen_, Qt::black);
    return;
  }
  // The pixels as they are: BGRA with alpha 255 is Qt's RGB32 in memory, wrapped without a copy.
  const QImage image(picture.pixels.data(), picture.width, picture.height, picture.stride,
                     QImage::Format_RGB32);
  const bool oneToOne = picture.width == std::lround(screen_.width() * scale_) &&
                        picture.height == std::lround(screen_.height() * scale_);
  if (oneToOne) {
    drawOneToOne(painter, screen_.topLeft(), image);
    return;
  }
  // A picture of an older size while the window resizes: stretched, quickly, until the picture
  // of the new size arrives.
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(screen_, image);
  painter.restore();
}

}  // namespace tessaranth::ui
