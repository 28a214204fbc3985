/*
 * A toolbar button that paints itself from a cached pixmap. The setters and the hover events only
 * change a field and call update(); paintEvent() compares the present look with the cached one and
 * redraws on a difference, so no other method has to drop the cache.
 */
#include "ui/phone_tool_button.h"

#include <QEnterEvent>
#include <QPainter>
#include <utility>

#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

PhoneToolButton::PhoneToolButton(PhoneSymbol symbol, const QString& help,
                                 std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  // The cache key leaves the size out, which holds only while the size is fixed.
  setFixedSize(kWidth, kHeight);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setToolTip(help);
  setAccessibleName(help);
  // An empty `action` is allowed: the click then does nothing.
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

void PhoneToolButton::setSymbol(PhoneSymbol symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  update();
}

void PhoneToolButton::setLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

void PhoneToolButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The look depends on four things only: drawn once each, then copied on every repaint of the
  // picture under the toolbar.
  const qreal ratio = painter.device()->devicePixelRatioF();
  const Look look{symbol_, lit_, hovered_, ratio};
  if (cached_.isNull() || !(look == cachedLook_)) {
    // The pixmap is sized in device pixels, so 30 logical pixels at a ratio of 1.5 become 45;
    // setting the ratio lets the drawing below keep logical coordinates.
    cached_ = QPixmap((QSizeF(size()) * ratio).toSize());
    cached_.setDevicePixelRatio(ratio);
    cached_.fill(Qt::transparent);
    QPainter cache(&cached_);
    cache.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    // Lit wins over hovered, so the pointer does not change a lit button's background.
    if (lit_)
      cache.fillPath(VemButton::capsule(box), withAlpha(Vem::amber(), kLitTint));
    else if (hovered_)
      cache.fillPath(VemButton::capsule(box), withAlpha(Qt::white, kHoverTint));
    paintPhoneSymbol(cache, symbol_, box, kSymbolSize, lit_ ? Vem::amber() : Vem::ink());
    cachedLook_ = look;
  }
  painter.drawPixmap(0, 0, cached_);
}

void PhoneToolButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void PhoneToolButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace tessaranth::ui
