/*
 * Supplies the shared look of the interface: palette colours, fonts, the glass panel, corner marks
 * and the window backdrop. Sizes and rectangles for fonts, panels and corner marks first pass
 * through helpers that turn NaN and infinity into zero, so a bad layout value cannot reach the
 * painter. The bundled fonts have to be registered before text in those families is drawn, or Qt
 * substitutes another face.
 */
#include "ui/vem.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QRadialGradient>
#include <cmath>

// The resource initialiser lives in this static library; it must be named at global scope.
static void initFontResources() { Q_INIT_RESOURCE(fonts); }

namespace tessaranth::ui {
namespace {

qreal finiteOrZero(qreal value) { return std::isfinite(value) ? value : 0.0; }

// Each component is cleaned separately: an infinite width becomes 0 while the position and height
// are kept.
QRectF finiteOrEmpty(const QRectF& rect) {
  return QRectF(finiteOrZero(rect.x()), finiteOrZero(rect.y()), finiteOrZero(rect.width()),
                finiteOrZero(rect.height()));
}

QColor white(qreal opacity) {
  QColor color(Qt::white);
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

// Pixel sizes are whole numbers of at least 1, because Qt rejects zero and below: 10.5 becomes 11,
// and 0.2 rounds to 0 and is raised to 1.
QFont pixelFont(const QString& family, qreal size, QFont::Weight weight) {
  QFont font(family);
  font.setPixelSize(std::max(1, qRound(finiteOrZero(size))));
  font.setWeight(weight);
  return font;
}

}  // namespace

QColor Vem::canvas() { return QColor(7, 8, 10); }
QColor Vem::hairline() { return white(0.08); }
QColor Vem::glass() { return white(0.04); }
QColor Vem::ink() { return QColor(237, 238, 240); }
QColor Vem::ink2() { return QColor(154, 157, 163); }
QColor Vem::ink3() { return QColor(95, 99, 106); }
QColor Vem::amber() { return QColor(255, 138, 61); }
QColor Vem::teal() { return QColor(63, 208, 201); }
QColor Vem::green() { return QColor(71, 201, 120); }
QColor Vem::red() { return QColor(255, 77, 94); }

QFont Vem::doto(qreal size) {
  // The bundled face is already the round-dot black instance: Qt cannot set variation axes.
  return pixelFont(QStringLiteral("Doto"), size, QFont::Black);
}

void Vem::registerFonts(const QString& folder) {
  const QDir dir(folder);
  // Hidden files count too; subfolders are not entered.
  const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    // The match is case-sensitive, so a name ending in ".TTF" is skipped. A missing folder lists
    // no entries and registers nothing.
    if (!entry.fileName().endsWith(QStringLiteral(".ttf"), Qt::CaseSensitive)) continue;
    // A face that fails to load is passed over.
    QFontDatabase::addApplicationFont(entry.filePath());
  }
}

void Vem::registerBundledFonts() {
  // Must come first: the ":/Fonts" folder can be listed only once the library's resources are
  // initialised.
  initFontResources();
  registerFonts(QStringLiteral(":/Fonts"));
}

QFont vemFont(const QString& family, qreal size, QFont::Weight weight) {
  return pixelFont(family, size, weight);
}

void paintGlassPanel(QPainter& painter, const QRectF& rect, qreal radius) {
  const QRectF area = finiteOrEmpty(rect);
  const qreal r = std::max(0.0, finiteOrZero(radius));
  // Paired with the restore at the end, so the caller's pen, brush and render hints come back
  // unchanged.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Vem::glass());
  painter.drawRoundedRect(area, r, r);

  // The rim lies wholly inside the shape: its centre line is inset by half the line width.
  QLinearGradient rim(area.center().x(), area.top(), area.center().x(), area.bottom());
  rim.setColorAt(0, white(0.13));
  rim.setColorAt(1, white(0.05));
  QPen pen(QBrush(rim), 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // A 1-wide pen covers half a unit on each side of its line. For an area from 0 to 100 the line
  // runs from 0.5 to 99.5 and the stroke fills exactly 0 to 100; the radius shrinks by the same
  // half, 12 to 11.5, to keep the curves parallel.
  const QRectF line = area.adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal lineRadius = std::max(0.0, r - 0.5);
  painter.drawRoundedRect(line, lineRadius, lineRadius);
  painter.restore();
}

QPainterPath cornerTicksPath(const QRectF& rect, qreal length) {
  const QRectF area = finiteOrEmpty(rect);
  const qreal minX = area.left(), minY = area.top(), maxX = area.right(), maxY = area.bottom();
  const qreal l = finiteOrZero(length);
  // Clockwise from the top left, each mark is arm end, corner, arm end. For a 100 by 50 area at
  // the origin and length 8, the first is (0,8), (0,0), (8,0).
  const QPointF marks[4][3] = {
      {{minX, minY + l}, {minX, minY}, {minX + l, minY}},
      {{maxX - l, minY}, {maxX, minY}, {maxX, minY + l}},
      {{maxX, maxY - l}, {maxX, maxY}, {maxX - l, maxY}},
      {{minX + l, maxY}, {minX, maxY}, {minX, maxY - l}},
  };
  // QPainterPath drops a line to the point it is at, so a length of 0 would collapse the path.
  // The twelve elements are laid down at distinct places first and then moved where they belong.
  QPainterPath path;
  for (int mark = 0; mark < 4; ++mark) {
    path.moveTo(3 * mark, 0);
    path.lineTo(3 * mark + 1, 0);
    path.lineTo(3 * mark + 2, 0);
  }
  for (int mark = 0; mark < 4; ++mark) {
    for (int point = 0; point < 3; ++point) {
      const QPointF& p = marks[mark][point];
      // Element numbers follow the order laid down above: mark 2, point 1 is element 7, the bottom
      // right corner.
      path.setElementPositionAt(3 * mark + point, p.x(), p.y());
    }
  }
  return path;
}

VemBackdrop::VemBackdrop(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Promises Qt that every pixel gets painted, so nothing is erased beforehand; paintEvent keeps
  // this by filling the whole area with the canvas colour first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  // Puts the backdrop beneath the siblings that exist already; widgets added to the parent later
  // stack above it anyway.
  lower();
}

bool VemBackdrop::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
  }
  // The resize is only observed: the base class's result is passed on, so the parent still handles
  // its own event.
  return QWidget::eventFilter(watched, event);
}

void VemBackdrop::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF area = rect();
  painter.fillRect(area, Vem::canvas());

  QRadialGradient amber(QPointF(area.center().x(), area.top()), 420);
  amber.setColorAt(0, withAlpha(Vem::amber(), 0.10));
  // Fades to the same hue at zero alpha, and beyond the radius that transparent last stop
  // continues, leaving the canvas as it was.
  amber.setColorAt(1, withAlpha(Vem::amber(), 0.0));
  painter.fillRect(area, amber);

  const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
  // The teal glow sits in the trailing bottom corner, so it moves to the left in right-to-left
  // layouts.
  QRadialGradient teal(rightToLeft ? area.bottomLeft() : area.bottomRight(), 380);
  teal.setColorAt(0, withAlpha(Vem::teal(), 0.05));
  teal.setColorAt(1, withAlpha(Vem::teal(), 0.0));
  painter.fillRect(area, teal);
}

QColor withAlpha(QColor colour, qreal alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// Scales the alpha the colour already has, whereas withAlpha replaces it: a colour at 0.5 faded by
// 0.5 ends at 0.25.
QColor fadedBy(QColor colour, qreal opacity) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
  return colour;
}

// Sets both roles because labels draw with WindowText while entry fields and similar views use
// Text.
void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

}  // namespace tessaranth::ui
