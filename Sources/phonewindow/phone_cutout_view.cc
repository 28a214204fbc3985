/*
 * Paints one stored path in black on a widget that ignores the mouse and the focus. Setting an
 * equal path returns early, so it asks for no repaint.
 */
#include "phonewindow/phone_cutout_view.h"

#include <QPainter>

namespace tessaranth::ui {

PhoneCutoutView::PhoneCutoutView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Qt fills no background, so what lies beneath shows around the path.
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
}

void PhoneCutoutView::setPath(const QPainterPath& path) {
  if (path == path_) return;
  path_ = path;
  update();
}

void PhoneCutoutView::paintEvent(QPaintEvent*) {
  if (path_.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(path_, Qt::black);
}

}  // namespace tessaranth::ui
