/*
 * Paints a tool button entirely from its symbol and two flags, while QToolButton supplies the
 * clicks and the menu. Both public constructors delegate to the private one for the fixed size,
 * focus policy and help, then add either an action or a menu. The setters for the symbol and the
 * flags repaint on a real change, and paintEvent() passes the stored look to the static
 * paintLook(), which can also draw it on another painter.
 */
#include "viewerwindow/viewer_tool_button.h"

#include <QMenu>
#include <QPainter>
#include <utility>

#include "ui/plain_tool_tip.h"
#include "ui/vem.h"

namespace tessaranth::ui {

ViewerToolButton::ViewerToolButton(ViewerSymbol symbol, const QString& help, QWidget* parent)
    : QToolButton(parent), symbol_(symbol) {
  setFixedSize(kWidth, kHeight);
  setFocusPolicy(Qt::NoFocus);
  setAutoRaise(true);
  setHelp(help);
}

ViewerToolButton::ViewerToolButton(ViewerSymbol symbol, const QString& help,
                                   std::function<void()> action, QWidget* parent)
    : ViewerToolButton(symbol, help, parent) {
  // An empty action is accepted and makes the click do nothing.
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

ViewerToolButton::ViewerToolButton(ViewerSymbol symbol, const QString& help, QMenu* menu,
                                   QWidget* parent)
    : ViewerToolButton(symbol, help, parent) {
  setMenu(menu);
  setPopupMode(QToolButton::InstantPopup);
}

void ViewerToolButton::setSymbol(ViewerSymbol symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  update();
}

// help_ keeps the text as given, for help() to return; the tooltip gets the version that
// plainToolTip() makes from it.
void ViewerToolButton::setHelp(const QString& help) {
  help_ = help;
  setToolTip(plainToolTip(help));
  setAccessibleName(help);
}

void ViewerToolButton::setLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

void ViewerToolButton::setDim(bool dim) {
  if (dim == dim_) return;
  dim_ = dim;
  update();
}

// Lit wins when both flags are set.
QColor ViewerToolButton::symbolColor(bool lit, bool dim) {
  if (lit) return Vem::amber();
  if (dim) return withAlpha(Vem::amber(), kDimOpacity);
  return Vem::ink2();
}

void ViewerToolButton::paintLook(QPainter& painter, const QRectF& box, ViewerSymbol symbol,
                                 bool lit, bool dim) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (lit) {
    // The circle fits the shorter side: in a 28 × 24 frame its diameter is 24.
    const qreal diameter = std::min(box.width(), box.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Vem::amber(), kLitTint));
    painter.drawEllipse(box.center(), diameter / 2, diameter / 2);
  }
  paintViewerSymbol(painter, symbol, box, kSymbolSize, symbolColor(lit, dim));
  painter.restore();
}

void ViewerToolButton::paintEvent(QPaintEvent*) {
  // Drawn whole here: the style's frame, arrow and menu indicator stay out.
  QPainter painter(this);
  paintLook(painter, QRectF(rect()), symbol_, lit_, dim_);
}

bool ViewerToolButton::hitButton(const QPoint& position) const { return rect().contains(position); }

}  // namespace tessaranth::ui
