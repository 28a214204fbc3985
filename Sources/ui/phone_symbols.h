#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <initializer_list>

class QPainter;

namespace tessaranth::ui {

// The phone window's small symbols, drawn as our own painter paths: the toolbar's buttons and
// the lock card's padlock. Each is a stroked outline plus a filled part in a unit square, so
// one shape serves every size and colour.
enum class PhoneSymbol {
  back,        // a chevron pointing left
  home,        // a circle
  recents,     // two overlapping squares
  lock,        // an open-bodied padlock
  lockFilled,  // a padlock with a filled body
  fit,         // two arrows toward the top-left and bottom-right corners
  pin,         // a push pin
  pinFilled,   // a push pin with a filled head
  stopFilled,  // a filled square
  close,       // a cross
  more,        // three dots in a row
};

struct PhoneSymbolShape {
  QPainterPath stroke;  // drawn as lines
  QPainterPath fill;    // filled
};

// An open path through `points`, in order (the symbols' lines).
QPainterPath polyline(std::initializer_list<QPointF> points);

// The symbol in the unit square (0, 0)–(1, 1), y downward.
PhoneSymbolShape phoneSymbolShape(PhoneSymbol symbol);

// Draws `shape` (in the unit square) centred in `box`, `size` logical pixels across, its lines
// `size` × 0.12 wide. Every window's painter-path symbols go through it, so they share one weight.
void paintSymbolShape(QPainter& painter, const PhoneSymbolShape& shape, const QRectF& box,
                      qreal size, const QColor& color);

// Draws `symbol` centred in `box`, `size` logical pixels across, its lines `size` × 0.12 wide.
void paintPhoneSymbol(QPainter& painter, PhoneSymbol symbol, const QRectF& box, qreal size,
                      const QColor& color);

}  // namespace tessaranth::ui
