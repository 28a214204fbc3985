#include "ui/scroll_fade.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScopedValueRollback>

namespace tessaranth::ui {

ScrollFade::ScrollFade(QWidget& viewport, QWidget& backdrop, int height)
    : QWidget(&viewport), backdrop_(&backdrop), height_(height) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // The strip's place in the window moves with the viewport and the scroll area around it.
  viewport.installEventFilter(this);
  if (QWidget* area = viewport.parentWidget()) area->installEventFilter(this);
  backdrop.installEventFilter(this);
  refresh();
}

bool ScrollFade::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
    refresh();
  } else if (watched == parent() && event->type() == QEvent::ChildAdded) {
    // Stay above the content the scroll area puts in its viewport.
    raise();
  }
  return QWidget::eventFilter(watched, event);
}

void ScrollFade::refresh() {
  // Grabbing the backdrop sends it the resize it may still have pending, which asks for another
  // refresh: that one runs once this one is done, so the strip is never left at the old size.
  if (refreshing_) {
    again_ = true;
    return;
  }
  const QScopedValueRollback<bool> busy(refreshing_, true);
  for (int round = 0; round < 3; ++round) {
    again_ = false;
    redraw();
    if (!again_) break;
  }
}

void ScrollFade::redraw() {
  QWidget* viewport = parentWidget();
  setGeometry(0, 0, viewport->width(), height_);
  raise();
  if (!backdrop_ || width() <= 0) {
    strip_ = QPixmap();
    return;
  }
  const QPoint origin = backdrop_->mapFrom(window(), mapTo(window(), QPoint(0, 0)));
  strip_ = backdrop_->grab(QRect(origin, size()));
  QPainter painter(&strip_);
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  QLinearGradient fade(0, 0, 0, height_);
  fade.setColorAt(0, Qt::black);
  fade.setColorAt(1, Qt::transparent);
  painter.fillRect(QRect(QPoint(0, 0), size()), fade);
  painter.end();
  update();
}

void ScrollFade::paintEvent(QPaintEvent*) {
  if (strip_.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, strip_);
}

}  // namespace tessaranth::ui
