#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QString>

class QPainter;
#include <functional>

#include "ui/phone_symbols.h"

namespace tessaranth::ui {

// One button of the phone toolbar: a symbol centred in a 30 × 26 capsule that takes clicks over
// its whole rectangle, amber on an amber tint while lit, ink with a faint white tint under the
// pointer otherwise. It never takes the keyboard focus, so keys keep going to the phone. GUI
// thread.
class PhoneToolButton : public QAbstractButton {
 public:
  static constexpr int kWidth = 30;
  static constexpr int kHeight = 26;
  static constexpr qreal kSymbolSize = 12.5;
  static constexpr qreal kLitTint = 0.14;    // of amber
  static constexpr qreal kHoverTint = 0.09;  // of white

  PhoneToolButton(PhoneSymbol symbol, const QString& help, std::function<void()> action,
                  QWidget* parent = nullptr);

  void setSymbol(PhoneSymbol symbol);
  PhoneSymbol symbol() const { return symbol_; }
  void setLit(bool lit);
  bool isLit() const { return lit_; }
  bool isHovered() const { return hovered_; }
  QSize sizeHint() const override { return {kWidth, kHeight}; }

  // A bar that draws its buttons into its own cached picture takes the drawing over: the button
  // then only tells it when its look changes.
  void setDrawnBy(std::function<void()> lookChanged);
  // The button's look in `box`.
  static void paintLook(QPainter& painter, const QRectF& box, PhoneSymbol symbol, bool lit,
                        bool hovered);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  struct Look {
    PhoneSymbol symbol;
    bool lit;
    bool hovered;
    qreal ratio;
    bool operator==(const Look&) const = default;
  };

  void lookChanged();

  PhoneSymbol symbol_;
  std::function<void()> drawnBy_;
  bool lit_ = false;
  bool hovered_ = false;
  QPixmap cached_;
  Look cachedLook_{};
};

}  // namespace tessaranth::ui
