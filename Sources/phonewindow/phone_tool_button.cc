/*
 * Draws a toolbar button and passes its clicks to the function given at construction. Changes of
 * symbol, lit state and hover go through lookChanged(), which schedules the button's own repaint
 * or, once setDrawnBy() has set a function, calls that instead. From then on paintEvent() draws
 * nothing, and the owner renders the look with the static paintLook().
 */
#include "phonewindow/phone_tool_button.h"

#include <QEnterEvent>
#include <QPainter>
#include <utility>

#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

PhoneToolButton::PhoneToolButton(PhoneSymbol symbol, const QString& help,
                                 std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  setFixedSize(kWidth, kHeight);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setToolTip(help);
  setAccessibleName(help);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

// An unchanged symbol must not reach lookChanged(), which in the toolbar would throw away the
// whole cached picture.
void PhoneToolButton::setSymbol(PhoneSymbol symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  lookChanged();
}

void PhoneToolButton::setLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  lookChanged();
}

void PhoneToolButton::setDrawnBy(std::function<void()> lookChanged) {
  drawnBy_ = std::move(lookChanged);
  cached_ = QPixmap();
  update();
}

void PhoneToolButton::lookChanged() {
  if (drawnBy_)
    drawnBy_();
  else
    update();
}

void PhoneToolButton::paintLook(QPainter& painter, const QRectF& box, PhoneSymbol symbol, bool lit,
                                bool hovered) {
  // The painter may be the toolbar's, halfway through its picture, so its pen, brush and hints are
  // put back at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (lit)
    painter.fillPath(VemButton::capsule(box), withAlpha(Vem::amber(), kLitTint));
  else if (hovered)
    painter.fillPath(VemButton::capsule(box), withAlpha(Qt::white, kHoverTint));
  paintPhoneSymbol(painter, symbol, box, kSymbolSize, lit ? Vem::amber() : Vem::ink());
  painter.restore();
}

void PhoneToolButton::paintEvent(QPaintEvent*) {
  if (drawnBy_) return;
  QPainter painter(this);
  // The look depends on four things only: drawn once each, then copied on every repaint of the
  // picture under the toolbar.
  const qreal ratio = painter.device()->devicePixelRatioF();
  const Look look{symbol_, lit_, hovered_, ratio};
  if (cached_.isNull() || !(look == cachedLook_)) {
    // At a ratio of 1.5 the 30 × 26 button gets 45 × 39 pixels; with the ratio set on the pixmap,
    // paintLook() still works in the button's own coordinates.
    cached_ = QPixmap((QSizeF(size()) * ratio).toSize());
    cached_.setDevicePixelRatio(ratio);
    cached_.fill(Qt::transparent);
    QPainter cache(&cached_);
    paintLook(cache, QRectF(rect()), symbol_, lit_, hovered_);
    cachedLook_ = look;
  }
  painter.drawPixmap(0, 0, cached_);
}

void PhoneToolButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  lookChanged();
  QAbstractButton::enterEvent(event);
}

void PhoneToolButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  lookChanged();
  QAbstractButton::leaveEvent(event);
}

}  // namespace tessaranth::ui
