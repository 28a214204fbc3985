/*
 * Draws a panel heading on one line: the index, the title, then a rule over whatever width
 * remains. The constructor and both setters go through changed(), which renews the accessible
 * name, the layout's idea of the size and the picture together. sizeHint() and paintEvent()
 * measure the same Legend::shown() texts with the same font and spacing, so a change to one must
 * be made in the other.
 */
#include "ui/section_head.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/legend.h"
#include "ui/vem.h"

namespace tessaranth::ui {

SectionHead::SectionHead(const QString& index, const QString& title, QWidget* parent)
    : QWidget(parent), index_(index), title_(title) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  changed();
}

void SectionHead::setIndex(const QString& index) {
  if (index == index_) return;
  index_ = index;
  changed();
}

void SectionHead::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  changed();
}

QSize SectionHead::sizeHint() const {
  const QFontMetricsF metrics(Legend::font(kTextSize));
  const qreal width = metrics.horizontalAdvance(Legend::shown(index_)) + kSpacing +
                      metrics.horizontalAdvance(Legend::shown(title_)) + kSpacing;
  // Rounded up so that the texts are not cut. At exactly this width the rule gets less than one
  // point, only what the rounding added.
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height()))};
}

QSize SectionHead::minimumSizeHint() const { return sizeHint(); }

void SectionHead::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFont font = Legend::font(kTextSize);
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  const QRectF area(rect());
  const auto text = [&](const QString& shown, const QColor& color, qreal x) {
    const qreal width = metrics.horizontalAdvance(shown);
    painter.setPen(color);
    painter.drawText(QRectF(x, area.top(), width, area.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    // Where the next piece starts: after the index that is the title, after the title the rule.
    return x + width + kSpacing;
  };
  qreal x = text(Legend::shown(index_), Vem::amber(), 0);
  x = text(Legend::shown(title_), Vem::ink2(), x);
  // The rule takes what is left, centred on the text's line.
  if (area.width() > x) {
    painter.fillRect(QRectF(x, std::floor(area.center().y()), area.width() - x, 1),
                     Vem::hairline());
  }
}

void SectionHead::changed() {
  setAccessibleName(index_ + QLatin1Char(' ') + title_);
  updateGeometry();
  update();
}

}  // namespace tessaranth::ui
