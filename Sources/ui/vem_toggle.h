#pragma once

#include <QAbstractButton>
#include <QString>
#include <QVariantAnimation>

namespace tessaranth::ui {

// The program's on/off switch: a 40 × 22 capsule track with a 12-point knob that sits at the
// trailing end and lights up amber when on. The value is the button's checked state: a click (or
// Space) flips it once and the knob slides over 0.25 s, eased out; setChecked() from the caller's
// binding moves it at once. A click while it slides reverses it. It takes Tab focus, shows an
// amber ring while focused, and reports its state to accessibility as a checkable button named by
// its label. GUI thread.
class VemToggle : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr qreal kWidth = 40;
  static constexpr qreal kHeight = 22;
  static constexpr qreal kKnobSize = 12;
  static constexpr qreal kKnobMargin = 4;
  static constexpr qreal kGlowRadius = 6;
  static constexpr int kSlideMilliseconds = 250;

  explicit VemToggle(const QString& accessibleLabel = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // Where the knob is and how far the colours have turned: 0 off, 1 on, in between while sliding.
  qreal knobPosition() const { return position_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& position) const override;
  void checkStateSet() override;
  void nextCheckState() override;

 private:
  qreal position_ = 0;
  QVariantAnimation slide_;
};

}  // namespace tessaranth::ui
