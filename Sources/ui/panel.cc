/*
 * Stacks content edge to edge over a painted glass background. Rows added through addRow() are
 * also recorded with their dividers, so clearRows() can rebuild a list without touching other
 * content.
 */
#include "ui/panel.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/panel_divider.h"
#include "ui/vem.h"

namespace tessaranth::ui {

Panel::Panel(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Panel::addWidget(QWidget* widget) {
  // Rows and dividers fill the width; content that cannot grow that wide stands in the middle.
  const bool grows = (widget->sizePolicy().horizontalPolicy() & QSizePolicy::GrowFlag) &&
                     widget->maximumWidth() >= QWIDGETSIZE_MAX;
  layout_->addWidget(widget, 0, grows ? Qt::Alignment() : Qt::AlignHCenter);
}

void Panel::addDivider() { layout_->addWidget(new PanelDivider(this)); }

void Panel::addRow(QWidget* row) {
  if (!rowItems_.empty()) {
    auto* divider = new PanelDivider;
    rowItems_.push_back(divider);
    addWidget(divider);
  }
  rowItems_.push_back(row);
  addWidget(row);
}

void Panel::clearRows() {
  // The call may come from a signal of a button inside one of these rows, so deletion waits for
  // the event loop. Until then the row is hidden and out of the layout.
  for (QWidget* item : rowItems_) {
    layout_->removeWidget(item);
    item->hide();
    item->deleteLater();
  }
  rowItems_.clear();
}

void Panel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintGlassPanel(painter, QRectF(rect()), kRadius);
}

}  // namespace tessaranth::ui
