/*
 * Paints a text button by hand from its stored label, the pressed state Qt keeps and a hover flag
 * set by the enter and leave events. Measuring and painting use the same font and the same
 * plainLine form of the label, so the two agree on its width. The hover and press fill and the hit
 * test share one capsule shape.
 */
#include "ui/quiet_button.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/plain_text.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

QFont labelFont() {
  return vemFont(QStringLiteral("Inter"), QuietButton::kFontSize, QFont::Medium);
}

}  // namespace

QuietButton::QuietButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  // Tab reaches the button, but a click does not move the focus to it.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
  connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
  setLabel(label);
}

void QuietButton::setLabel(const QString& label) {
  // Kept apart from QAbstractButton's text so that an '&' never becomes a shortcut.
  label_ = label;
  setAccessibleName(label);
  // The fixed size policy takes its size from sizeHint(), so a layout has to ask again.
  updateGeometry();
  update();
}

QSize QuietButton::sizeHint() const {
  const QFontMetricsF metrics(labelFont());
  const qreal width = 2 * kSideMargin + metrics.horizontalAdvance(plainLine(label_));
  const qreal height = 2 * kVerticalMargin + metrics.height();
  // Rounded up so the label is not elided at this size: a 40.3 wide label gives 60.3, so 61.
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void QuietButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QRectF area(rect());
  // Pressing wins over hovering.
  const qreal fill = isDown() ? 0.1 : hovered_ ? 0.06 : 0.0;
  if (fill > 0) {
    QColor white(Qt::white);
    white.setAlphaF(static_cast<float>(fill));
    painter.fillPath(VemButton::capsule(area), white);
  }
  const QFont font = labelFont();
  const QRectF textArea = area.adjusted(kSideMargin, 0, -kSideMargin, 0);
  painter.setFont(font);
  // The colour follows hovering alone: a press with Space away from the pointer gets the 0.1 fill
  // but keeps ink2.
  painter.setPen(hovered_ ? Vem::ink() : Vem::ink2());
  painter.drawText(
      textArea, Qt::AlignCenter | Qt::TextSingleLine,
      QFontMetricsF(font).elidedText(plainLine(label_), Qt::ElideRight, textArea.width()));
  if (hasFocus()) VemButton::paintFocusRing(painter, area);
}

bool QuietButton::hitButton(const QPoint& position) const {
  return VemButton::capsule(QRectF(rect())).contains(QPointF(position));
}

void QuietButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void QuietButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace tessaranth::ui
