#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QEasingCurve>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QVariantAnimation>

class QPainter;

namespace tessaranth::ui {

class GlowEffect;

// The program's push button: a capsule with a faint fill and a thin edge around a one-line label,
// neutral, primary (amber, glowing) or destructive (red). It brightens under the pointer (eased
// over 0.12 s), fills more strongly and sinks by one point while pressed, and shows at 0.38
// opacity and 0.3 saturation when disabled. Only the capsule takes clicks. It takes Tab focus,
// shows an amber ring while focused and answers Space, and Return too when it is the default
// button; its accessible name is its label. The label is plain text. GUI thread.
class VemButton : public QAbstractButton {
  Q_OBJECT

 public:
  // Destructive takes red as its accent whether primary or not; only a primary button glows.
  enum class Kind { neutral, primary, destructive, primaryDestructive };

  static constexpr qreal kFontSize = 12.5;
  static constexpr qreal kSideMargin = 14;
  static constexpr qreal kVerticalMargin = 7;
  static constexpr qreal kGlowRadius = 10;
  static constexpr qreal kPressOffset = 1;
  static constexpr qreal kDisabledOpacity = 0.38;
  static constexpr qreal kDisabledSaturation = 0.3;
  static constexpr qreal kFocusRingOpacity = 0.6;
  static constexpr int kHoverMilliseconds = 120;

  explicit VemButton(const QString& label = {}, Kind kind = Kind::neutral,
                     QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString label() const { return label_; }
  void setKind(Kind kind);
  Kind kind() const { return kind_; }
  bool isPrimary() const;
  bool isDestructive() const;
  // A default button also answers Return and Enter while it has focus.
  void setDefault(bool isDefault) { default_ = isDefault; }
  bool isDefault() const { return default_; }
  // Whether the pointer came in while the button was enabled and has not left since.
  bool isHovered() const { return hovered_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Shared by the program's buttons and its switch.
  static QPainterPath capsule(const QRectF& rect);
  // The ease-out curve of hover and slide animations (a cubic from (0, 0) to (1, 1) with control
  // points (0, 0) and (0.58, 1)).
  static QEasingCurve easeOut();
  // The keyboard focus ring: a 2-wide Vem::amber() line at 0.6 just inside `rect`'s capsule.
  static void paintFocusRing(QPainter& painter, const QRectF& rect);
  // `color` with its saturation scaled by `saturation` around its luma (Rec. 709 weights).
  static QColor desaturated(const QColor& color, qreal saturation);
  // Component-wise blend from `from` (t = 0) to `to` (t = 1).
  static QColor blend(const QColor& from, const QColor& to, qreal t);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& position) const override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Look {
    QColor fill;
    QColor edge;
    QColor text;
    QColor glow;
  };
  Look look() const;
  void setHovered(bool hovered);
  void refresh();

  QString label_;
  Kind kind_;
  bool default_ = false;
  bool hovered_ = false;
  qreal hoverAmount_ = 0;  // follows hovered_ over the hover animation
  QVariantAnimation hoverAnimation_;
  GlowEffect* effect_;  // owned by this widget through Qt
};

}  // namespace tessaranth::ui
