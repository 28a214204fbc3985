#include "ui/line_limited_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "ui/plain_text.h"

namespace tessaranth::ui {

namespace {
constexpr qreal kWideDefault = 300;
}

LineLimitedLabel::LineLimitedLabel(const QFont& font, const QColor& color, int maxLines,
                                   qreal maxWidth, QWidget* parent)
    : QWidget(parent), font_(font), color_(color), maxLines_(maxLines), maxWidth_(maxWidth) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (maxWidth_ > 0) setMaximumWidth(static_cast<int>(maxWidth_));
}

void LineLimitedLabel::setText(const QString& text) {
  const QString plain = plainParagraphs(text);
  if (plain == text_) return;
  text_ = plain;
  holdHeight();
  updateGeometry();
  update();
}

void LineLimitedLabel::holdHeight() {
  // Layouts that place this by its size hint alone still leave it every line it needs; a
  // passing squeeze below its natural width does not make it ask for more.
  const int wide = std::max(width(), sizeHint().width());
  setMinimumHeight(heightForWidth(wide));
}

void LineLimitedLabel::resizeEvent(QResizeEvent*) { holdHeight(); }

void LineLimitedLabel::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void LineLimitedLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QStringList LineLimitedLabel::lines(qreal width) const {
  QStringList result;
  if (text_.isEmpty() || width <= 0) return result;
  QTextLayout layout(text_, font_);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (maxLines_ > 0 && result.size() == maxLines_ - 1) {
      // The last line allowed takes the rest of the text, elided.
      const QString rest = text_.mid(line.textStart());
      const QFontMetricsF metrics(font_);
      QString last = rest;
      last.replace(QChar::LineSeparator, QLatin1Char(' '));
      result << metrics.elidedText(last, Qt::ElideRight, width);
      break;
    }
    result << text_.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return result;
}

int LineLimitedLabel::heightForWidth(int width) const {
  const QFontMetricsF metrics(font_);
  return static_cast<int>(std::ceil(lines(width).size() * metrics.lineSpacing()));
}

QSize LineLimitedLabel::sizeHint() const {
  const QFontMetricsF metrics(font_);
  const qreal wide = maxWidth_ > 0 ? maxWidth_ : kWideDefault;
  const qreal natural = std::ceil(metrics.horizontalAdvance(text_)) + 1;
  const int width = static_cast<int>(std::min(natural, wide));
  return {width, heightForWidth(width)};
}

QSize LineLimitedLabel::minimumSizeHint() const {
  const QFontMetricsF metrics(font_);
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("\u2026")))),
          static_cast<int>(std::ceil(metrics.lineSpacing()))};
}

void LineLimitedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font_);
  painter.setPen(color_);
  const QFontMetricsF metrics(font_);
  qreal y = 0;
  for (const QString& line : shownLines()) {
    painter.drawText(QRectF(0, y, width(), metrics.lineSpacing()), alignment_ | Qt::AlignTop, line);
    y += metrics.lineSpacing();
  }
}

}  // namespace tessaranth::ui
