/*
 * Places up to four child widgets by hand, without a Qt layout. Each setter stores its weak
 * pointer first and then goes through adopt, which reparents, restacks and lays out whatever
 * layers are present, so the setters may be called in any order. Later passes start from a resize,
 * from a layout request that reaches this view, or from the event filter on the banners.
 */
#include "viewerwindow/viewer_content_view.h"

#include <QEvent>
#include <algorithm>

#include "viewerwindow/viewer_state_card.h"

namespace tessaranth::ui {

ViewerContentView::ViewerContentView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
}

void ViewerContentView::adopt(QWidget* layer) {
  if (!layer) return;
  // setParent hides the widget it moves, so a layer that is already a child is left alone.
  // relayout sets the visibility of the card and the banners by their rules, but never shows the
  // remote view or the drop overlay.
  if (layer->parentWidget() != this) layer->setParent(this);
  restack();
  relayout();
}

void ViewerContentView::setRemote(QWidget* remote) {
  remote_ = remote;
  adopt(remote);
}

void ViewerContentView::setCard(ViewerStateCard* card) {
  card_ = card;
  adopt(card);
}

void ViewerContentView::setBanners(QWidget* banners) {
  // The filter follows the current banners only. A replaced widget stays a child of this view but
  // is no longer placed by it.
  if (banners_) banners_->removeEventFilter(this);
  banners_ = banners;
  if (banners) banners->installEventFilter(this);
  adopt(banners);
}

void ViewerContentView::setDrop(QWidget* drop) {
  drop_ = drop;
  adopt(drop);
}

void ViewerContentView::restack() {
  // Raising from bottom to top leaves the last one, the drop overlay, uppermost.
  for (QWidget* layer :
       {remote_.data(), static_cast<QWidget*>(card_.data()), banners_.data(), drop_.data()})
    if (layer) layer->raise();
}

void ViewerContentView::relayout() {
  const QRect bounds = rect();
  if (remote_) remote_->setGeometry(bounds);
  if (card_) {
    card_->setGeometry(bounds);
    card_->setVisible(!ViewerStateCard::hidden(card_->values()));
  }
  if (banners_) {
    const QSize fitting = banners_->sizeHint();
    // A view 800 wide with a hint of 900 gives 768. One narrower than both margins, or an invalid
    // hint of -1, gives 0 rather than a negative size.
    const int width = std::max(0, std::min(bounds.width() - 2 * kBannerMargin, fitting.width()));
    const int height = std::max(0, fitting.height());
    // QRect's bottom() is the last row inside it, hence the + 1. In an 800 by 600 view, banners of
    // 300 by 40 land at x 250 and y 544, and end at 584.
    banners_->setGeometry(bounds.center().x() + 1 - width / 2,
                          bounds.bottom() + 1 - height - kBannerMargin, width, height);
    banners_->setVisible(height >= 2);
  }
  if (drop_) drop_->setGeometry(bounds);
}

void ViewerContentView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

bool ViewerContentView::event(QEvent* event) {
  // A layer that asks for another size (the banners grow) is placed again.
  if (event->type() == QEvent::LayoutRequest) relayout();
  return QWidget::event(event);
}

bool ViewerContentView::eventFilter(QObject* watched, QEvent* event) {
  // A hidden stack that gains a banner tells only itself; it is placed once its layout settled.
  if (watched == banners_ && event->type() == QEvent::LayoutRequest) {
    // The filter runs before the banners handle the request themselves, so the pass is queued to
    // read the size hint afterwards. With this view as context, the call is dropped if the view is
    // destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { relayout(); }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tessaranth::ui
