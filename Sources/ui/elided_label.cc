/*
 * Keeps the whole line in full_ and lets QLabel's own text hold only what fits. New text, a new
 * mode, a resize and a font change all end in elide(), which starts from full_ and not from the
 * shown text, so a label that widens gets its words back. The size hints measure full_ too, so
 * shortening does not shrink the width asked for.
 */
#include "ui/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

#include "ui/plain_text.h"

namespace tessaranth::ui {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
  const QString line = plainLine(text);
  if (line == full_ && !this->text().isNull()) return;
  full_ = line;
  setAccessibleName(full_);
  elide();
  updateGeometry();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  elide();
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  // At this width elide() has one pixel to spare, so the whole text shows.
  return {metrics.horizontalAdvance(full_) + m.left() + m.right() + 2 * margin() + 1,
          metrics.height() + m.top() + m.bottom() + 2 * margin()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  return {metrics.horizontalAdvance(QStringLiteral("…")) + m.left() + m.right() + 2 * margin(),
          metrics.height() + m.top() + m.bottom() + 2 * margin()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) elide();
}

void ElidedLabel::elide() {
  const QFontMetrics metrics(font());
  const int room = contentsRect().width() - 2 * margin();
  const QString shown = metrics.horizontalAdvance(full_) <= room
                            ? full_
                            : metrics.elidedText(full_, mode_, std::max(room, 0));
  // Setting a QLabel's text asks for a new layout, so an unchanged result is not set again during
  // resizes.
  if (shown != text()) setText(shown);
}

}  // namespace tessaranth::ui
