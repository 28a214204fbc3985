/*
 * Draws a one-line caption and reports its size to layouts. Measuring and painting both go through
 * `font` and `shown`, so the size asked for fits what is drawn. A new text or size runs `changed`,
 * which also renews the accessible name and the layout; colour and alignment need only a repaint.
 */
#include "ui/legend.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/plain_text.h"
#include "ui/vem.h"

namespace tessaranth::ui {

namespace {

// Painted by hand, the caption would otherwise be a client area rather than text to be read.
QAccessibleInterface* legendFactory(const QString& className, QObject* object) {
  // Must match the class name with its namespaces, as Q_OBJECT records it.
  if (className == QLatin1String("tessaranth::ui::Legend") && object && object->isWidgetType()) {
    // Named by the accessible name, which follows the text; Qt's cache owns it.
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StaticText);
  }
  // Null lets Qt go on to other factories or its own default.
  return nullptr;
}

}  // namespace

Legend::Legend(const QString& text, const QColor& color, qreal size, QWidget* parent)
    : QWidget(parent), text_(text), color_(color), size_(size) {
  // A static local's initializer runs once, so the first Legend installs the factory for all later
  // ones.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(legendFactory);
    return true;
  }();
  (void)factoryInstalled;
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  changed();
}

void Legend::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  changed();
}

void Legend::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void Legend::setPointSize(qreal size) {
  if (size == size_) return;
  size_ = size;
  changed();
}

void Legend::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QFont Legend::font(qreal size) {
  QFont font = vemFont(QStringLiteral("IBM Plex Mono"), size, QFont::Medium);
  // Spacing counts in the measured advance too, so `sizeHint` needs no extra for it.
  font.setLetterSpacing(QFont::AbsoluteSpacing, kTracking);
  return font;
}

QString Legend::shown(const QString& text) { return plainLine(text).toUpper(); }

QSize Legend::sizeHint() const {
  const QFontMetricsF metrics(font(size_));
  // Capitals are measured, not the given text, as they are wider and can be more letters: "ß"
  // becomes "SS". Rounded up, so 40.2 asks for 41.
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(shown(text_)))),
          static_cast<int>(std::ceil(metrics.height()))};
}

QSize Legend::minimumSizeHint() const { return sizeHint(); }

void Legend::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font(size_));
  painter.setPen(color_);
  painter.drawText(QRectF(rect()), static_cast<int>(alignment_) | Qt::TextSingleLine, shown(text_));
}

void Legend::changed() {
  // The name keeps the given spelling, without the capitals.
  setAccessibleName(text_);
  updateGeometry();
  update();
}

}  // namespace tessaranth::ui
