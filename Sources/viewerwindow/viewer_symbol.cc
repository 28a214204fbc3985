/*
 * Describes each symbol as stroke and fill paths in a unit square and renders them at a requested
 * size and colour. viewerSymbolShape() is the source of the geometry; paintViewerSymbol() passes
 * its result to the shared paintSymbolShape(), and viewerSymbolIcon() runs that same painting into
 * a transparent pixmap. Nothing is cached, so the paths are built anew on each call.
 */
#include "viewerwindow/viewer_symbol.h"

#include <QPainter>
#include <QPixmap>
#include <cmath>
#include <initializer_list>

namespace tessaranth::ui {

namespace {

// Three quarters of a circle around `centre`, leaving out the quarter that faces the symbol's
// middle (the loops of the command sign).
void addLoop(QPainterPath& path, QPointF centre, qreal radius, qreal startDegrees) {
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  // Qt measures angles counterclockwise from three o'clock. The loop at (0.2, 0.2) with radius
  // 0.15 and start 0 runs from (0.35, 0.2) over the top and left to (0.2, 0.35). Those are exactly
  // the ends of two of the command sign's bars, so changing a radius or centre means moving the
  // bars too.
  path.arcMoveTo(box, startDegrees);
  path.arcTo(box, startDegrees, 270);
}

// The outline is closed so that it works both filled, for sound on, and stroked, for sound off.
QPainterPath speakerBody() {
  QPainterPath path = polyline(
      {{0.06, 0.36}, {0.24, 0.36}, {0.48, 0.14}, {0.48, 0.86}, {0.24, 0.64}, {0.06, 0.64}});
  path.closeSubpath();
  return path;
}

}  // namespace

std::string_view viewerSymbolName(ViewerSymbol symbol) {
  switch (symbol) {
    case ViewerSymbol::rectangleOnRectangle:
      return "rectangle.on.rectangle";
    case ViewerSymbol::command:
      return "command";
    case ViewerSymbol::squareGrid2x2:
      return "square.grid.2x2";
    case ViewerSymbol::speakerWave2Fill:
      return "speaker.wave.2.fill";
    case ViewerSymbol::speakerSlash:
      return "speaker.slash";
    case ViewerSymbol::keyboard:
      return "keyboard";
    case ViewerSymbol::arrowUpLeftAndArrowDownRight:
      return "arrow.up.left.and.arrow.down.right";
    case ViewerSymbol::checkmark:
      return "checkmark";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new symbol lacks a name.
  return {};
}

PhoneSymbolShape viewerSymbolShape(ViewerSymbol symbol) {
  PhoneSymbolShape shape;
  switch (symbol) {
    case ViewerSymbol::rectangleOnRectangle:
      shape.stroke.addRoundedRect(QRectF(0.04, 0.34, 0.66, 0.5), 0.08, 0.08);
      // The rear screen is an open line that starts on the front one's top edge and ends on its
      // right edge, so its covered corner is not drawn.
      shape.stroke.addPath(
          polyline({{0.28, 0.34}, {0.28, 0.16}, {0.96, 0.16}, {0.96, 0.66}, {0.7, 0.66}}));
      break;
    case ViewerSymbol::command:
      shape.stroke = polyline({{0.35, 0.2}, {0.35, 0.8}});
      shape.stroke.addPath(polyline({{0.65, 0.2}, {0.65, 0.8}}));
      shape.stroke.addPath(polyline({{0.2, 0.35}, {0.8, 0.35}}));
      shape.stroke.addPath(polyline({{0.2, 0.65}, {0.8, 0.65}}));
      addLoop(shape.stroke, {0.2, 0.2}, 0.15, 0);
      addLoop(shape.stroke, {0.8, 0.2}, 0.15, 270);
      addLoop(shape.stroke, {0.8, 0.8}, 0.15, 180);
      addLoop(shape.stroke, {0.2, 0.8}, 0.15, 90);
      break;
    case ViewerSymbol::squareGrid2x2:
      for (const QPointF corner :
           {QPointF(0.08, 0.08), QPointF(0.56, 0.08), QPointF(0.08, 0.56), QPointF(0.56, 0.56)}) {
        shape.stroke.addRoundedRect(QRectF(corner, QSizeF(0.36, 0.36)), 0.08, 0.08);
      }
      break;
    case ViewerSymbol::speakerWave2Fill: {
      shape.fill = speakerBody();
      const QPointF centre(0.48, 0.5);
      // Both waves share a centre on the speaker's right edge and span 45 degrees either side of
      // horizontal; the outer one reaches x = 0.48 + 0.38 = 0.86.
      for (const qreal radius : {0.2, 0.38}) {
        const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
        shape.stroke.arcMoveTo(box, -45);
        shape.stroke.arcTo(box, -45, 90);
      }
      break;
    }
    case ViewerSymbol::speakerSlash:
      shape.stroke = speakerBody();
      shape.stroke.addPath(polyline({{0.1, 0.08}, {0.92, 0.92}}));
      break;
    case ViewerSymbol::keyboard:
      shape.stroke.addRoundedRect(QRectF(0.02, 0.2, 0.96, 0.6), 0.1, 0.1);
      for (int row = 0; row < 2; ++row) {
        for (int key = 0; key < 5; ++key) {
          // Five keys at a pitch of 0.155 run from 0.15 to 0.77 + 0.08 = 0.85, which leaves equal
          // margins left and right.
          shape.fill.addRect(QRectF(0.15 + key * 0.155, 0.31 + row * 0.15, 0.08, 0.08));
        }
      }
      shape.stroke.addPath(polyline({{0.3, 0.67}, {0.7, 0.67}}));
      break;
    case ViewerSymbol::arrowUpLeftAndArrowDownRight:
      shape = phoneSymbolShape(PhoneSymbol::fit);
      break;
    case ViewerSymbol::checkmark:
      shape.stroke = polyline({{0.12, 0.54}, {0.4, 0.8}, {0.9, 0.2}});
      break;
  }
  return shape;
}

void paintViewerSymbol(QPainter& painter, ViewerSymbol symbol, const QRectF& box, qreal size,
                       const QColor& color) {
  paintSymbolShape(painter, viewerSymbolShape(symbol), box, size, color);
}

QIcon viewerSymbolIcon(ViewerSymbol symbol, const QColor& color, qreal size) {
  constexpr qreal kRatio = 2;
  // Rounded up to whole device pixels: size 16 gives 32 pixels, and size 16.3 gives 33, a box of
  // 16.5 logical pixels.
  const int side = static_cast<int>(std::ceil(size * kRatio));
  QPixmap pixmap(side, side);
  pixmap.setDevicePixelRatio(kRatio);
  pixmap.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is handed to the icon.
    QPainter painter(&pixmap);
    // The symbol takes 0.8 of the size, which leaves a margin around it: 12.8 across for an icon
    // of 16.
    paintViewerSymbol(painter, symbol, QRectF(0, 0, side / kRatio, side / kRatio), size * 0.8,
                      color);
  }
  return QIcon(pixmap);
}

}  // namespace tessaranth::ui
