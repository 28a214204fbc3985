/*
 * Draws a capsule from the values given at construction: the fill covers the widget's whole
 * rectangle and the border goes over it, while a horizontal row holds the items that a derived
 * banner adds through row().
 */
#include "viewerwindow/viewer_pill.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

ViewerPill::ViewerPill(qreal fillOpacity, const QColor& edge, int verticalInset, int spacing,
                       QWidget* parent)
    : QWidget(parent), fillOpacity_(fillOpacity), edge_(edge), row_(new QHBoxLayout(this)) {
  row_->setContentsMargins(kSideInset, verticalInset, kSideInset, verticalInset);
  row_->setSpacing(spacing);
  // Keeps the pill at the row's size hint, so it grows or shrinks as its items change and cannot
  // be resized by hand.
  row_->setSizeConstraint(QLayout::SetFixedSize);
}

QColor ViewerPill::fill() const {
  return QColor::fromRgbF(14 / 255.0, 15 / 255.0, 18 / 255.0, fillOpacity_);
}

void ViewerPill::setEdge(const QColor& edge) {
  if (edge == edge_) return;
  edge_ = edge;
  update();
}

void ViewerPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  painter.fillPath(VemButton::capsule(box), fill());
  // A 1-point line centred half a point inside the edge stays wholly inside the capsule.
  painter.setPen(QPen(edge_, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(VemButton::capsule(box.adjusted(0.5, 0.5, -0.5, -0.5)));
}

}  // namespace tessaranth::ui
