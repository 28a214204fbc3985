/*
 * Fills a strip 1 high from the leading inset to the right edge; the fixed height leaves a layout
 * only the width to change.
 */
#include "ui/panel_divider.h"

#include <QPainter>

#include "ui/vem.h"

namespace tessaranth::ui {

PanelDivider::PanelDivider(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(1);
}

QSize PanelDivider::sizeHint() const { return {kLeadingInset, 1}; }

void PanelDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRectF(kLeadingInset, 0, width() - kLeadingInset, 1), Vem::hairline());
}

}  // namespace tessaranth::ui
