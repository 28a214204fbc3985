/*
 * Draws a row of equal cells, the first ones in the bar's colour and the rest in faint white.
 * paintEvent() hands the widget's values to the static paint(), which takes the number of lit
 * cells from litCount() and each cell's place from cellRect(), so a bar can also be drawn without
 * a widget. The setters store what they are given; limits are applied only while drawing.
 */
#include "ui/segment_bar.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/glow_effect.h"
#include "ui/vem.h"

namespace tessaranth::ui {
SegmentBar::SegmentBar(double value, int segments, const QColor& color, QWidget* parent)
    : QWidget(parent), value_(value), segments_(segments), color_(color) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(static_cast<int>(kHeight));
}

void SegmentBar::setValue(double value) {
  if (value == value_) return;
  value_ = value;
  update();
}

void SegmentBar::setSegments(int segments) {
  if (segments == segments_) return;
  segments_ = segments;
  update();
}

void SegmentBar::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

QColor SegmentBar::color() const { return color_.isValid() ? color_ : Vem::amber(); }

QSize SegmentBar::sizeHint() const { return {80, static_cast<int>(kHeight)}; }

QSize SegmentBar::minimumSizeHint() const { return {0, static_cast<int>(kHeight)}; }

int SegmentBar::litCount(double value, int segments) {
  // NaN has to go first: std::clamp would let it through, and converting it to int is undefined. A
  // value of 0.25 over 10 cells gives 2.5, so 3 are lit; 0.04 lights none.
  if (std::isnan(value) || segments <= 0) return 0;
  return static_cast<int>(std::round(std::clamp(value, 0.0, 1.0) * segments));
}

QRectF SegmentBar::cellRect(const QRectF& rect, int segments, int index) {
  const int n = std::max(segments, 1);
  // Gaps lie only between cells, one fewer than the cells: 10 cells across 98 leave 98 - 18 = 80,
  // so each is 8 wide and cell 3 starts at 30.
  const qreal width = (rect.width() - kGap * (n - 1)) / n;
  return QRectF(rect.left() + index * (width + kGap), rect.top(), width, rect.height());
}

void SegmentBar::paint(QPainter& painter, const QRectF& rect, double value, int segments,
                       const QColor& color) {
  // Written as a negation so that a NaN width returns here too.
  if (segments <= 0 || !(cellRect(rect, segments, 0).width() > 0)) return;
  const int lit = litCount(value, segments);
  QColor unlit(Qt::white);
  unlit.setAlphaF(kUnlitOpacity);

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < segments; ++i) {
    QPainterPath cell;
    cell.addRoundedRect(cellRect(rect, segments, i), kCornerRadius, kCornerRadius);
    // With nothing lit this compares with -1 and no cell glows. The glow is painted before the
    // cell's own fill, which then lies on top of it.
    if (i == lit - 1) {
      GlowEffect::paintGlow(painter, cell, fadedBy(color, kGlowOpacity), kGlowRadius);
    }
    painter.fillPath(cell, i < lit ? color : unlit);
  }
  painter.restore();
}

void SegmentBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const qreal top = (height() - kHeight) / 2;
  paint(painter, QRectF(0, top, width(), kHeight), value_, segments_, color());
}

}  // namespace tessaranth::ui
