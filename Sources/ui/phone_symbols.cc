/*
 * Describes each symbol as a stroke path and a fill path in a unit square, then maps both into a
 * box for painting. The outlined and filled variants of the padlock and the pin are built from the
 * same helpers, only assigned to different parts, so their contours agree. paintPhoneSymbol()
 * looks up the shape and hands it to paintSymbolShape(), which does the drawing.
 */
#include "ui/phone_symbols.h"

#include <QPainter>
#include <QPen>
#include <QTransform>

namespace tessaranth::ui {

namespace {

QPainterPath padlockBody() {
  QPainterPath path;
  path.addRoundedRect(QRectF(0.16, 0.44, 0.68, 0.5), 0.1, 0.1);
  return path;
}

// The arc's ellipse is centred on (0.5, 0.3), so it starts at 180° where the left leg ends, (0.3,
// 0.3). The negative sweep runs clockwise over the top to (0.7, 0.3), and both legs end at 0.44,
// the top edge of the body.
QPainterPath shackle() {
  QPainterPath path;
  path.moveTo(0.3, 0.44);
  path.lineTo(0.3, 0.3);
  path.arcTo(QRectF(0.3, 0.08, 0.4, 0.44), 180, -180);
  path.lineTo(0.7, 0.44);
  return path;
}

QPainterPath pinHead() {
  QPainterPath path =
      polyline({{0.36, 0.1}, {0.64, 0.1}, {0.6, 0.2}, {0.68, 0.52}, {0.32, 0.52}, {0.4, 0.2}});
  // Adds the edge from (0.4, 0.2) back to (0.36, 0.1); a fill closes itself, but a stroked head
  // would show a gap there.
  path.closeSubpath();
  return path;
}

QPainterPath pinNeedle() {
  QPainterPath path = polyline({{0.22, 0.52}, {0.78, 0.52}});
  path.addPath(polyline({{0.5, 0.52}, {0.5, 0.94}}));
  return path;
}

}  // namespace

QPainterPath polyline(std::initializer_list<QPointF> points) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& point : points) {
    // The first point must be a move: a line on an empty path would start at (0, 0). An empty list
    // gives an empty path.
    if (first)
      path.moveTo(point);
    else
      path.lineTo(point);
    first = false;
  }
  return path;
}

PhoneSymbolShape phoneSymbolShape(PhoneSymbol symbol) {
  PhoneSymbolShape shape;
  switch (symbol) {
    case PhoneSymbol::back:
      shape.stroke = polyline({{0.66, 0.1}, {0.28, 0.5}, {0.66, 0.9}});
      break;
    case PhoneSymbol::home:
      // The radius 0.42 plus half of the 0.12 line makes 0.48, so the circle stays inside the unit
      // square.
      shape.stroke.addEllipse(QPointF(0.5, 0.5), 0.42, 0.42);
      break;
    case PhoneSymbol::recents:
      shape.stroke.addRoundedRect(QRectF(0.08, 0.3, 0.62, 0.62), 0.1, 0.1);
      // Only the visible edges of the rear square are drawn, starting and ending on the front
      // square's border, since no fill would cover the rest.
      shape.stroke.addPath(
          polyline({{0.3, 0.3}, {0.3, 0.08}, {0.92, 0.08}, {0.92, 0.7}, {0.7, 0.7}}));
      break;
    case PhoneSymbol::lock:
      shape.stroke = padlockBody();
      shape.stroke.addPath(shackle());
      break;
    case PhoneSymbol::lockFilled:
      shape.stroke = shackle();
      shape.fill = padlockBody();
      break;
    case PhoneSymbol::fit:
      shape.stroke = polyline({{0.42, 0.42}, {0.1, 0.1}});
      shape.stroke.addPath(polyline({{0.1, 0.4}, {0.1, 0.1}, {0.4, 0.1}}));
      shape.stroke.addPath(polyline({{0.58, 0.58}, {0.9, 0.9}}));
      shape.stroke.addPath(polyline({{0.6, 0.9}, {0.9, 0.9}, {0.9, 0.6}}));
      break;
    case PhoneSymbol::pin:
      shape.stroke = pinHead();
      shape.stroke.addPath(pinNeedle());
      break;
    case PhoneSymbol::pinFilled:
      shape.stroke = pinNeedle();
      shape.fill = pinHead();
      break;
    case PhoneSymbol::stopFilled:
      shape.fill.addRoundedRect(QRectF(0.14, 0.14, 0.72, 0.72), 0.12, 0.12);
      break;
    case PhoneSymbol::close:
      shape.stroke = polyline({{0.18, 0.18}, {0.82, 0.82}});
      shape.stroke.addPath(polyline({{0.82, 0.18}, {0.18, 0.82}}));
      break;
    case PhoneSymbol::more:
      for (const double x : {0.16, 0.5, 0.84}) shape.fill.addEllipse(QPointF(x, 0.5), 0.1, 0.1);
      break;
  }
  return shape;
}

void paintPhoneSymbol(QPainter& painter, PhoneSymbol symbol, const QRectF& box, qreal size,
                      const QColor& color) {
  paintSymbolShape(painter, phoneSymbolShape(symbol), box, size, color);
}

void paintSymbolShape(QPainter& painter, const PhoneSymbolShape& shape, const QRectF& box,
                      qreal size, const QColor& color) {
  QTransform toBox;
  // QTransform applies the later call first, so points are scaled and then moved. With size 14 and
  // a centre of (20, 15) the offset is (13, 8), and the unit point (0.5, 0.5) lands on (20, 15).
  toBox.translate(box.center().x() - size / 2, box.center().y() - size / 2);
  toBox.scale(size, size);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (!shape.fill.isEmpty()) painter.fillPath(toBox.map(shape.fill), color);
  if (!shape.stroke.isEmpty()) {
    painter.setBrush(Qt::NoBrush);
    // The path is mapped instead of the painter being scaled, so the pen width is in the painter's
    // own units: size 20 gives 2.4.
    painter.setPen(QPen(color, size * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(toBox.map(shape.stroke));
  }
  painter.restore();
}

}  // namespace tessaranth::ui
