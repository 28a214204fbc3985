/*
 * Draws a round light in two ways. As a widget, it paints just the disc and leaves the glow to a
 * graphics effect; the static `paint` draws both itself with another widget's painter. Setters
 * that change a value go through `refresh`, which brings size, glow and pixels into line together.
 */
#include "ui/led.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/glow_effect.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

// NaN, infinity, zero and negatives all become 0. A stored NaN would never equal itself, so
// `setDiameter` would refresh on every call.
qreal saneDiameter(qreal diameter) {
  return std::isfinite(diameter) && diameter > 0 ? diameter : 0;
}

}  // namespace

Led::Led(const QColor& color, bool lit, qreal diameter, QWidget* parent)
    : QWidget(parent), color_(color), lit_(lit), diameter_(saneDiameter(diameter)) {
  glow_ = new GlowEffect(this);
  // The widget takes ownership of the effect; `refresh` uses `glow_`, so it must come after this.
  setGraphicsEffect(glow_);
  refresh();
}

void Led::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  refresh();
}

void Led::setLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  refresh();
}

void Led::setDiameter(qreal diameter) {
  // Cleaned before comparing: -3 on a light of diameter 0 changes nothing.
  diameter = saneDiameter(diameter);
  if (diameter == diameter_) return;
  diameter_ = diameter;
  refresh();
}

QSize Led::sizeHint() const {
  const int side = static_cast<int>(std::ceil(diameter_));
  return {side, side};
}

QColor Led::fill(const QColor& color, bool lit) {
  return lit ? color : fadedBy(Vem::ink3(), kDarkOpacity);
}

void Led::paint(QPainter& painter, QPointF centre, qreal diameter, const QColor& color, bool lit) {
  diameter = saneDiameter(diameter);
  QPainterPath disc;
  disc.addEllipse(centre, diameter / 2, diameter / 2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The glow goes first, so that the disc covers its middle.
  if (lit) GlowEffect::paintGlow(painter, disc, fadedBy(color, kGlowOpacity), kGlowRadius);
  painter.fillPath(disc, fill(color, lit));
  painter.restore();
}

void Led::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath disc;
  // Centred in the rounded-up square: a 6.5 disc in a side of 7 leaves 0.25 on each side.
  disc.addEllipse(QRectF(rect()).center(), diameter_ / 2, diameter_ / 2);
  painter.fillPath(disc, fill(color_, lit_));
}

void Led::refresh() {
  setFixedSize(sizeHint());
  // Dark lights have no glow at all, whatever their colour.
  glow_->setGlow(lit_ ? fadedBy(color_, kGlowOpacity) : QColor(Qt::transparent), kGlowRadius);
  update();
}

}  // namespace tessaranth::ui
