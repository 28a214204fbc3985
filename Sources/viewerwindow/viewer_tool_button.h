#pragma once

#include <QString>
#include <QToolButton>
#include <functional>

#include "viewerwindow/viewer_symbol.h"

class QMenu;
class QPainter;

namespace tessaranth::ui {

// One tool of the viewer bar: a symbol centred in a 28 × 24 frame that takes clicks over its
// whole rectangle; amber on an amber circle while lit, half-strength amber while dim, Vem::ink2()
// otherwise. Given a menu it opens it at once on a press, with no indicator. It never takes the
// keyboard focus, so keys keep going to the picture. GUI thread.
class ViewerToolButton : public QToolButton {
 public:
  static constexpr int kWidth = 28;
  static constexpr int kHeight = 24;
  static constexpr qreal kSymbolSize = 12.5;
  static constexpr qreal kLitTint = 0.14;    // of amber, the circle behind a lit symbol
  static constexpr qreal kDimOpacity = 0.5;  // of amber, a dim symbol

  ViewerToolButton(ViewerSymbol symbol, const QString& help, std::function<void()> action,
                   QWidget* parent = nullptr);
  // A menu button: pressing it opens `menu` (owned by the caller or by Qt).
  ViewerToolButton(ViewerSymbol symbol, const QString& help, QMenu* menu,
                   QWidget* parent = nullptr);

  void setSymbol(ViewerSymbol symbol);
  ViewerSymbol symbol() const { return symbol_; }
  // Plain text, whatever a peer's name inside it looks like.
  void setHelp(const QString& help);
  QString help() const { return help_; }
  void setLit(bool lit);
  bool isLit() const { return lit_; }
  void setDim(bool dim);
  bool isDim() const { return dim_; }

  QSize sizeHint() const override { return {kWidth, kHeight}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

  // The symbol's colour for a look.
  static QColor symbolColor(bool lit, bool dim);
  static void paintLook(QPainter& painter, const QRectF& box, ViewerSymbol symbol, bool lit,
                        bool dim);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& position) const override;

 private:
  ViewerToolButton(ViewerSymbol symbol, const QString& help, QWidget* parent);

  ViewerSymbol symbol_;
  QString help_;
  bool lit_ = false;
  bool dim_ = false;
};

}  // namespace tessaranth::ui
