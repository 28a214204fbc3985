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
  setFixedSize(kWidth, kHeight);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setToolTip(help);
  setAccessibleName(help);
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
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  if (lit_)
    painter.fillPath(VemButton::capsule(box), withAlpha(Vem::amber(), kLitTint));
  else if (hovered_)
    painter.fillPath(VemButton::capsule(box), withAlpha(Qt::white, kHoverTint));
  paintPhoneSymbol(painter, symbol_, box, kSymbolSize, lit_ ? Vem::amber() : Vem::ink());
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
