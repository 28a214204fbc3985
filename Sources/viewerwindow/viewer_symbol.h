#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <string_view>

#include "ui/phone_symbols.h"

class QPainter;

namespace tessaranth::ui {

// The viewer bar's symbols, our own painter paths under the names the bar knows them by. They
// share the phone window's drawing (one line weight, one unit square), and the full-screen
// symbol is the phone toolbar's fit arrows.
enum class ViewerSymbol {
  rectangleOnRectangle,          // display mode: two overlapping screens
  command,                       // a Mac's actions: the looped square
  squareGrid2x2,                 // a Linux host's actions: four squares
  speakerWave2Fill,              // sound on: a filled speaker with two waves
  speakerSlash,                  // sound off: an outlined speaker, struck through
  keyboard,                      // system shortcuts
  arrowUpLeftAndArrowDownRight,  // full screen
  checkmark,                     // the current display mode
};

// The symbol's name, such as "square.grid.2x2".
std::string_view viewerSymbolName(ViewerSymbol symbol);

// The symbol in the unit square (0, 0)–(1, 1), y downward.
PhoneSymbolShape viewerSymbolShape(ViewerSymbol symbol);

// Draws `symbol` centred in `box`, `size` logical pixels across.
void paintViewerSymbol(QPainter& painter, ViewerSymbol symbol, const QRectF& box, qreal size,
                       const QColor& color);

// The symbol as a menu item's icon, `size` logical pixels square, at device pixel ratio 2.
QIcon viewerSymbolIcon(ViewerSymbol symbol, const QColor& color, qreal size);

}  // namespace tessaranth::ui
