/*
 * Lays a row out by hand: geometryFor() turns a width and the current contents into every
 * position, and the height, the trailing widget's place and the painting all come from it, so they
 * agree. Setters that can alter the size go through changed(), while light and colour setters only
 * repaint. Changes the trailing widget makes by itself come back through event() and
 * eventFilter().
 */
#include "ui/panel_row.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/led.h"
#include "ui/plain_text.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

// Lays the detail out at `width`, wrapping at word boundaries and inside words that are longer
// than a line.
std::unique_ptr<QTextLayout> detailLayout(const QString& detail, qreal width) {
  auto layout = std::make_unique<QTextLayout>(plainParagraphs(detail), PanelRow::detailFont());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->beginLayout();
  qreal y = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    // A negative width counts as 0. Each line is then put below the one before, as a line left
    // unplaced would be drawn at the top.
    line.setLineWidth(std::max<qreal>(width, 0));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();
  return layout;
}

}  // namespace

// Everything in row coordinates for one width.
struct PanelRow::Geometry {
  qreal height = 0;
  qreal textWidth = 0;
  // drawText() takes a baseline and QTextLayout a top-left corner, hence the two kinds of point.
  QPointF titleBaseline;
  QString title;
  QPointF detailTopLeft;
  std::unique_ptr<QTextLayout> detail;  // null without a detail
  QPointF lightCentre;
  QRectF trailing;
};

PanelRow::PanelRow(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title), detailColor_(Vem::ink2()) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Without this flag a parent layout would not ask heightForWidth(), and a wrapped detail would
  // not get its height.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  changed();
}

QFont PanelRow::titleFont() { return vemFont(QStringLiteral("Inter"), 13.5, QFont::Medium); }

QFont PanelRow::detailFont() { return vemFont(QStringLiteral("Inter"), 11.5, QFont::Normal); }

// The layout does not depend on the light: the text starts at the same place with or without one,
// so a repaint is enough.
void PanelRow::setLight(const QColor& color, bool lit) {
  if (light_ == color && lit_ == lit) return;
  light_ = color;
  lit_ = lit;
  update();
}

void PanelRow::clearLight() {
  if (!light_) return;
  light_.reset();
  update();
}

void PanelRow::setLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

void PanelRow::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  changed();
}

void PanelRow::setDetail(const QString& detail) {
  if (detail == detail_) return;
  detail_ = detail;
  changed();
}

void PanelRow::setDetailColor(const QColor& color) {
  if (color == detailColor_) return;
  detailColor_ = color;
  update();
}

// Null just removes the present widget. The filter comes off before the old widget is hidden, or
// its hide event would run changed() while it is still the trailing one. Deletion is deferred
// because the widget may be the sender of the signal being handled.
void PanelRow::setTrailing(QWidget* widget) {
  if (widget == trailing_) return;
  if (trailing_) {
    trailing_->removeEventFilter(this);
    trailing_->hide();
    trailing_->deleteLater();
  }
  trailing_ = widget;
  if (trailing_) {
    trailing_->setParent(this);
    trailing_->installEventFilter(this);
    // setParent() hides a widget, so it has to be shown explicitly.
    trailing_->show();
  }
  changed();
}

bool PanelRow::hasTrailing() const { return trailing_ && !trailing_->isHidden(); }

// The widget's minimum and maximum sizes override its hint. A widget without a hint reports -1 by
// -1 and comes out as 0 by 0.
QSizeF PanelRow::trailingSize() const {
  if (!hasTrailing()) return {0, 0};
  const QSize hint = trailing_->sizeHint()
                         .expandedTo(trailing_->minimumSize())
                         .boundedTo(trailing_->maximumSize())
                         .expandedTo(QSize(0, 0));
  return QSizeF(hint);
}

PanelRow::Geometry PanelRow::geometryFor(qreal width) const {
  Geometry g;
  const QSizeF trailing = trailingSize();
  const qreal textRight = width - kSideMargin - (hasTrailing() ? kSpacing + trailing.width() : 0);
  // In a row too narrow for its margins and trailing widget the text gets width 0, not a negative
  // one.
  g.textWidth = std::max<qreal>(textRight - kTextLeft, 0);

  const QFontMetricsF titleMetrics(titleFont());
  g.title = titleMetrics.elidedText(plainLine(title_), Qt::ElideRight, g.textWidth);
  qreal textHeight = titleMetrics.height();
  qreal detailHeight = 0;
  if (!detail_.isEmpty()) {
    g.detail = detailLayout(detail_, g.textWidth);
    detailHeight = g.detail->boundingRect().height();
    textHeight += kTextSpacing + detailHeight;
  }

  // The light slot and the text column share the title's first baseline; the slot's 7-high square
  // is centred 4.5 above it.
  const qreal baseline = titleMetrics.ascent();
  const qreal slotTop = baseline - kLightAboveBaseline - kLightSize / 2;
  const qreal slotBottom = slotTop + kLightSize;
  // A title font with a small ascent lets the light stick out above the text. With an ascent of 6
  // the slot's top is at -2, so the block grows by 2 and the text moves down by 2 to make room.
  const qreal mainTop = std::min<qreal>(0, slotTop);
  const qreal mainHeight = std::max(textHeight, slotBottom) - mainTop;

  // The taller of the text block and the trailing widget sets the height and the other is centred
  // against it: a block 30 high beside a widget 40 high starts 5 below the margin.
  const qreal content = std::max(mainHeight, trailing.height());
  g.height = 2 * kVerticalMargin + content;
  const qreal textTop = kVerticalMargin + (content - mainHeight) / 2 - mainTop;
  g.titleBaseline = QPointF(kTextLeft, textTop + baseline);
  g.detailTopLeft = QPointF(kTextLeft, textTop + titleMetrics.height() + kTextSpacing);
  g.lightCentre =
      QPointF(kSideMargin + kLightSlotWidth / 2, textTop + baseline - kLightAboveBaseline);
  g.trailing = QRectF(QPointF(width - kSideMargin - trailing.width(),
                              kVerticalMargin + (content - trailing.height()) / 2),
                      trailing);
  return g;
}

// Wide enough for the whole title on one line; the detail does not count, since it wraps.
QSize PanelRow::sizeHint() const {
  const QFontMetricsF titleMetrics(titleFont());
  qreal width = kTextLeft + titleMetrics.horizontalAdvance(plainLine(title_)) + kSideMargin;
  if (hasTrailing()) width += kSpacing + trailingSize().width();
  const int w = static_cast<int>(std::ceil(width));
  return {w, heightForWidth(w)};
}

// The width leaves no room for text, as the title elides and the detail wraps. The height is taken
// at the preferred width instead: at the minimum width the detail would break into a tall stack of
// tiny lines.
QSize PanelRow::minimumSizeHint() const {
  qreal width = kTextLeft + kSideMargin;
  if (hasTrailing()) width += kSpacing + trailingSize().width();
  return {static_cast<int>(std::ceil(width)), heightForWidth(sizeHint().width())};
}

// Rounded up so that a fractional height does not cut the last line.
int PanelRow::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(geometryFor(width).height));
}

QString PanelRow::shownTitle() const { return geometryFor(width()).title; }

bool PanelRow::event(QEvent* event) {
  // A trailing widget whose size hint changed asks its parent (this row) to lay out again.
  if (event->type() == QEvent::LayoutRequest) {
    placeTrailing();
    updateGeometry();
    // The detail wraps around the trailing widget: a new width of it moves the text too.
    update();
  }
  return QWidget::event(event);
}

// A hidden trailing widget gives its width back to the text, so both events need a new layout. The
// event is only watched and goes on to the widget.
bool PanelRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == trailing_ &&
      (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
    changed();
  }
  return QWidget::eventFilter(watched, event);
}

void PanelRow::resizeEvent(QResizeEvent*) { placeTrailing(); }

void PanelRow::placeTrailing() {
  if (!hasTrailing()) return;
  const QRectF place = geometryFor(width()).trailing;
  trailing_->setGeometry(
      QRect(qRound(place.x()), qRound(place.y()), qRound(place.width()), qRound(place.height())));
}

void PanelRow::paintEvent(QPaintEvent*) {
  const Geometry g = geometryFor(width());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  if (light_) Led::paint(painter, g.lightCentre, kLightSize, *light_, lit_);

  painter.setFont(titleFont());
  painter.setPen(Vem::ink());
  painter.drawText(g.titleBaseline, g.title);
  if (g.detail) {
    painter.setPen(detailColor_);
    g.detail->draw(&painter, g.detailTopLeft);
  }
}

// Assistive tools get the full title even where the painted one is elided. The trailing widget is
// placed here directly, because a change that leaves the row's size as it was brings no resize
// event.
void PanelRow::changed() {
  setAccessibleName(title_);
  setAccessibleDescription(detail_);
  updateGeometry();
  placeTrailing();
  update();
}

}  // namespace tessaranth::ui
