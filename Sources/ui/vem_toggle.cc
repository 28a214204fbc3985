/*
 * Draws an on/off switch whose whole look follows position_, from 0 (off) to 1 (on). A caller's
 * setChecked() reaches checkStateSet(), which stops any slide and sets position_ at once, while a
 * user's flip goes through nextCheckState(), which animates it. The capsule, the curve and the
 * focus ring come from VemButton.
 */
#include "ui/vem_toggle.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/glow_effect.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
VemToggle::VemToggle(const QString& accessibleLabel, QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(accessibleLabel);
  slide_.setDuration(kSlideMilliseconds);
  slide_.setEasingCurve(VemButton::easeOut());
  connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    position_ = value.toReal();
    update();
  });
}

QSize VemToggle::sizeHint() const { return {static_cast<int>(kWidth), static_cast<int>(kHeight)}; }

void VemToggle::checkStateSet() {
  // The caller's value moves the knob at once; only the switch's own flip slides.
  slide_.stop();
  position_ = isChecked() ? 1.0 : 0.0;
  update();
}

void VemToggle::nextCheckState() {
  // Read before the base call, since the setChecked() inside it can run checkStateSet() and
  // overwrite position_. A click at 0.4 on the way to 1 thus slides from 0.4 back to 0.
  const qreal from = position_;
  QAbstractButton::nextCheckState();
  if (!isVisible()) return;
  // Towards whatever the value is now: a receiver of toggled() may already have set it back.
  position_ = from;
  slide_.stop();
  slide_.setStartValue(from);
  slide_.setEndValue(isChecked() ? 1.0 : 0.0);
  slide_.start();
}

bool VemToggle::hitButton(const QPoint& position) const {
  return VemButton::capsule(QRectF(rect())).contains(QPointF(position));
}

void VemToggle::paintEvent(QPaintEvent*) {
  const qreal on = position_;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track(rect());
  painter.fillPath(VemButton::capsule(track),
                   VemButton::blend(withAlpha(Qt::white, 0.06), withAlpha(Vem::amber(), 0.16), on));
  painter.setPen(QPen(VemButton::blend(Vem::hairline(), withAlpha(Vem::amber(), 0.55), on), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(VemButton::capsule(track.adjusted(0.5, 0.5, -0.5, -0.5)));

  // The knob keeps 4 from the track's ends and sits centred between top and bottom.
  const qreal travel = track.width() - 2 * kKnobMargin - kKnobSize;
  // Only the place is mirrored for right-to-left layouts; the colours keep following `on`.
  const qreal towardsTrailing = isRightToLeft() ? 1 - on : on;
  const QRectF knob(track.left() + kKnobMargin + travel * towardsTrailing,
                    track.center().y() - kKnobSize / 2, kKnobSize, kKnobSize);
  QPainterPath knobPath;
  knobPath.addEllipse(knob);
  // Painted before the knob so that the knob covers the middle of it. At 0 its colour is fully
  // transparent.
  GlowEffect::paintGlow(painter, knobPath, withAlpha(Vem::amber(), 0.8 * on), kGlowRadius);
  painter.fillPath(knobPath, VemButton::blend(Vem::ink3(), Vem::amber(), on));

  if (hasFocus()) VemButton::paintFocusRing(painter, track);
}

}  // namespace tessaranth::ui
