/*
 * Draws a capsule-shaped push button and turns its state into colours, a glow and a press offset.
 * look() works out the colours from the kind, the pressed and enabled states and hoverAmount_;
 * paintEvent() uses the fill, edge and text, while refresh() hands the glow and the offset to the
 * GlowEffect. Pointer events go through setHovered(), whose animation moves hoverAmount_ and calls
 * refresh() at each step. Code that changes something look() reads has to call refresh()
 * afterwards, or the effect keeps its old glow.
 */
#include "ui/vem_button.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/glow_effect.h"
#include "ui/plain_text.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

// sizeHint() and paintEvent() both take their font from here, so the text is measured as it is
// drawn.
QFont labelFont() { return vemFont(QStringLiteral("Inter"), VemButton::kFontSize, QFont::Medium); }

}  // namespace

VemButton::VemButton(const QString& label, Kind kind, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), effect_(new GlowEffect(this)) {
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The widget owns the effect from here on. Setting another graphics effect later would delete
  // this one and leave effect_ dangling for refresh().
  setGraphicsEffect(effect_);
  hoverAnimation_.setDuration(kHoverMilliseconds);
  hoverAnimation_.setEasingCurve(easeOut());
  connect(&hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    hoverAmount_ = value.toReal();
    refresh();
  });
  // Pressing and releasing switch the look at once.
  connect(this, &QAbstractButton::pressed, this, &VemButton::refresh);
  connect(this, &QAbstractButton::released, this, &VemButton::refresh);
  setLabel(label);
  refresh();
}

void VemButton::setLabel(const QString& label) {
  // The label is kept apart from QAbstractButton's text so that an '&' in it stays a character
  // and never becomes a keyboard shortcut.
  label_ = label;
  setAccessibleName(label);
  // The width in sizeHint() depends on the label, so a layout has to be told to ask again.
  updateGeometry();
  update();
}

void VemButton::setKind(Kind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  refresh();
}

bool VemButton::isPrimary() const {
  return kind_ == Kind::primary || kind_ == Kind::primaryDestructive;
}

bool VemButton::isDestructive() const {
  return kind_ == Kind::destructive || kind_ == Kind::primaryDestructive;
}

QSize VemButton::sizeHint() const {
  const QFontMetricsF metrics(labelFont());
  // Rounding up leaves the label room at its own size hint: a text 40.3 wide gives 28 + 40.3 =
  // 68.3, so 69.
  const qreal width = 2 * kSideMargin + metrics.horizontalAdvance(plainLine(label_));
  const qreal height = 2 * kVerticalMargin + metrics.height();
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

QSize VemButton::minimumSizeHint() const { return sizeHint(); }

QPainterPath VemButton::capsule(const QRectF& rect) {
  QPainterPath path;
  // Half the shorter side makes the ends full half circles: 80 by 28 gives a radius of 14, and a
  // square becomes a circle.
  const qreal radius = std::min(rect.width(), rect.height()) / 2;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

QEasingCurve VemButton::easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

void VemButton::paintFocusRing(QPainter& painter, const QRectF& rect) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(withAlpha(Vem::amber(), kFocusRingOpacity), 2));
  painter.setBrush(Qt::NoBrush);
  // The inset is half the pen's width, so the line covers the outer 2 units of the capsule and is
  // not cut off at the widget's edge.
  painter.drawPath(capsule(rect.adjusted(1, 1, -1, -1)));
  painter.restore();
}

QColor VemButton::desaturated(const QColor& color, qreal saturation) {
  const qreal r = color.redF();
  const qreal g = color.greenF();
  const qreal b = color.blueF();
  const qreal luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const auto mixed = [&](qreal channel) {
    // Each channel moves towards the luma: pure red at 0.3 has luma 0.2126 and becomes about
    // (0.449, 0.149, 0.149). The clamp matters for a saturation above 1, which can push a channel
    // out of range.
    return static_cast<float>(std::clamp(luma + saturation * (channel - luma), 0.0, 1.0));
  };
  return QColor::fromRgbF(mixed(r), mixed(g), mixed(b), color.alphaF());
}

QColor VemButton::blend(const QColor& from, const QColor& to, qreal t) {
  const auto mix = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
  return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                          mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

VemButton::Look VemButton::look() const {
  const bool tinted = kind_ != Kind::neutral;
  const QColor accent = isDestructive() ? Vem::red() : Vem::amber();
  const QColor base = tinted ? accent : QColor(Qt::white);
  const auto at = [&](qreal tintedOpacity, qreal neutralOpacity) {
    return withAlpha(base, tinted ? tintedOpacity : neutralOpacity);
  };
  Look look;
  // While pressed the fill is fixed and ignores the hover; otherwise it slides with it. A neutral
  // button at hoverAmount_ 0.5 gets white at 0.08, halfway from 0.06 to 0.10, and 0.13 once
  // pressed.
  look.fill = isDown() ? at(0.26, 0.13) : blend(at(0.13, 0.06), at(0.19, 0.10), hoverAmount_);
  // The edge follows the hover state alone, pressed or not.
  look.edge = blend(at(0.55, 0.08), at(0.8, 0.16), hoverAmount_);
  look.text = tinted ? accent : Vem::ink();
  if (isPrimary() && isEnabled()) {
    look.glow = withAlpha(accent, isDown() ? 0.45 : 0.22 + (0.32 - 0.22) * hoverAmount_);
  } else {
    look.glow = Qt::transparent;
  }
  if (!isEnabled()) {
    // The glow is left out here because it is already transparent for a disabled button. The lower
    // opacity is applied in paintEvent().
    look.fill = desaturated(look.fill, kDisabledSaturation);
    look.edge = desaturated(look.edge, kDisabledSaturation);
    look.text = desaturated(look.text, kDisabledSaturation);
  }
  return look;
}

void VemButton::paintEvent(QPaintEvent*) {
  const Look colours = look();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The painter's opacity multiplies the alpha of whatever is drawn after it, so it has to be set
  // before the first fill.
  if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
  const QRectF area(rect());
  painter.fillPath(capsule(area), colours.fill);
  // A 1-point border inside the edge.
  painter.setPen(QPen(colours.edge, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(capsule(area.adjusted(0.5, 0.5, -0.5, -0.5)));

  const QFont font = labelFont();
  const QFontMetricsF metrics(font);
  const QRectF textArea = area.adjusted(kSideMargin, 0, -kSideMargin, 0);
  painter.setFont(font);
  painter.setPen(colours.text);
  // The text is shortened only when the widget is narrower than its size hint. plainLine() is
  // applied here as in sizeHint(), so both work on the same string.
  painter.drawText(textArea, Qt::AlignCenter | Qt::TextSingleLine,
                   metrics.elidedText(plainLine(label_), Qt::ElideRight, textArea.width()));
  if (hasFocus()) paintFocusRing(painter, area);
}

// Presses in the corners outside the capsule do not count, although enterEvent() still sees the
// pointer there as hovering.
bool VemButton::hitButton(const QPoint& position) const {
  return capsule(QRectF(rect())).contains(QPointF(position));
}

void VemButton::enterEvent(QEnterEvent* event) {
  // A disabled button never takes the hover look.
  setHovered(isEnabled());
  QAbstractButton::enterEvent(event);
}

void VemButton::leaveEvent(QEvent* event) {
  setHovered(false);
  QAbstractButton::leaveEvent(event);
}

void VemButton::keyPressEvent(QKeyEvent* event) {
  if (default_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    // click() emits pressed() and released() as a mouse click does, so refresh() runs through the
    // connections. Returning afterwards keeps the base class from handling the same key again.
    click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void VemButton::changeEvent(QEvent* event) {
  // Hover stays as it was until the pointer next leaves; the glow goes with the enabled state.
  if (event->type() == QEvent::EnabledChange) refresh();
  QAbstractButton::changeEvent(event);
}

void VemButton::setHovered(bool hovered) {
  // A repeated call with the same state must not restart a running animation.
  if (hovered == hovered_) return;
  hovered_ = hovered;
  const qreal target = hovered ? 1.0 : 0.0;
  hoverAnimation_.stop();
  if (!isVisible()) {
    // Nothing to see move: take the end state at once.
    hoverAmount_ = target;
    refresh();
    return;
  }
  // Starting from the current amount avoids a jump when the pointer turns back midway: leaving at
  // 0.6 fades from 0.6 to 0.
  hoverAnimation_.setStartValue(hoverAmount_);
  hoverAnimation_.setEndValue(target);
  hoverAnimation_.start();
}

void VemButton::refresh() {
  // The glow and the offset are held by the effect, so update() alone would not bring them up to
  // date.
  effect_->setGlow(look().glow, kGlowRadius);
  effect_->setOffset(QPointF(0, isDown() ? kPressOffset : 0));
  update();
}

}  // namespace tessaranth::ui
