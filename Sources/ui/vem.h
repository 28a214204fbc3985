#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace tessaranth::ui {

// The one visual vocabulary of every window: the palette, the fonts, and (below) the glass panel,
// the corner ticks and the backdrop. Colours are plain values; fonts are registered once on the
// GUI thread before the first window is made. Sizes are logical pixels.
struct Vem {
  static QColor canvas();    // #07080A
  static QColor hairline();  // white at 0.08
  static QColor glass();     // white at 0.04
  static QColor ink();       // #EDEEF0
  static QColor ink2();      // #9A9DA3
  static QColor ink3();      // #5F636A
  static QColor amber();     // #FF8A3D
  static QColor teal();      // #3FD0C9
  static QColor green();     // #47C978
  static QColor red();       // #FF4D5E

  // The display face "Doto" (its black instance with round dots) at `size` logical pixels,
  // setPixelSize(qRound(size)). A new font each call; without the face Qt substitutes one.
  static QFont doto(qreal size);

  // Registers, for this process, every file directly in `folder` whose name ends exactly in
  // ".ttf". A missing folder or a file that fails to load is passed over silently.
  static void registerFonts(const QString& folder);
  // Registers the faces compiled into the program (the resource folder ":/Fonts").
  static void registerBundledFonts();
};

// A font of one of the families "Inter", "Inter Tight", "IBM Plex Mono" at a size in logical pixels
// (setPixelSize(qRound(size))) and a weight.
QFont vemFont(const QString& family, qreal size, QFont::Weight weight = QFont::Normal);

// The glass panel behind a component: a rounded rectangle of `radius` filled with Vem::glass(),
// and a 1-pixel rim inside its edge, brighter at the top (white 0.13) than at the bottom (0.05).
// Qt draws the corners as circular arcs. A non-finite rectangle or radius counts as 0.
void paintGlassPanel(QPainter& painter, const QRectF& rect, qreal radius);

// Four open L-shaped marks at the corners of `rect`, arms of `length` along the edges, in the
// order top-left, top-right, bottom-right, bottom-left; nothing is clamped. Callers stroke it.
// Non-finite values (length, edges) count as 0.
// The colour at opacity `alpha`; the colour with its own opacity times `opacity`.
QColor withAlpha(QColor colour, qreal alpha);
QColor fadedBy(QColor colour, qreal opacity);
// A label's (or text field's) text drawn in `colour`.
void setTextColour(QWidget* widget, const QColor& colour);
QPainterPath cornerTicksPath(const QRectF& rect, qreal length);

// The window background: the canvas with an amber glow at the top centre (radius 420) and a teal
// one at the bottom-right corner (radius 380). It keeps itself at the back of its parent and
// covers it whole; it takes no input.
class VemBackdrop : public QWidget {
 public:
  explicit VemBackdrop(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tessaranth::ui
