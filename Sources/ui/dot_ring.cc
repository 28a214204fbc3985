/*
 * Works out and paints a ring of dots. Static functions of a Values decide how many dots are lit,
 * which one is the head and where each dot lies; painting and the test for whether a repaint is
 * needed share them, so the two agree. The setters store into values_ and schedule a repaint, and
 * paintEvent hands values_ to paint, which can equally draw into another painter without a widget.
 */
#include "ui/dot_ring.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/glow_effect.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

// Turns NaN and infinity into 0 before any arithmetic.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

int dotCount(const DotRing::Values& values) { return std::max(values.dots, 0); }

QColor litColor(const DotRing::Values& values) {
  return values.color.isValid() ? values.color : Vem::amber();
}

}  // namespace

DotRing::Values DotRing::waiting(double phase) {
  Values values;
  values.progress = 0;
  values.dots = 36;
  values.dotSize = 2.6;
  values.color = Vem::amber();
  values.travelling = true;
  values.phase = phase;
  return values;
}

DotRing::DotRing(QWidget* parent) : QWidget(parent) {}

DotRing::DotRing(const Values& values, QWidget* parent) : QWidget(parent), values_(values) {}

void DotRing::setValues(const Values& values) {
  values_ = values;
  update();
}

void DotRing::setProgress(double progress) {
  const Values before = values_;
  values_.progress = progress;
  // A countdown moves its progress every second but lights one dot fewer only every few: the
  // ring is drawn again only when what it shows changes.
  if (!looksAlike(before, values_)) update();
}

void DotRing::setPhase(double phase) {
  const Values before = values_;
  values_.phase = phase;
  if (!looksAlike(before, values_)) update();
}

// Compares the dots that result, not the raw numbers. With 36 dots, progress 0.50 and 0.51 give 18
// and 18.36, both rounded to 18 lit with head 17, so no repaint follows.
bool DotRing::looksAlike(const Values& a, const Values& b) {
  return a.dots == b.dots && a.dotSize == b.dotSize && a.color == b.color &&
         a.travelling == b.travelling && litCount(a) == litCount(b) && headIndex(a) == headIndex(b);
}

// Repaints without comparing; update() only schedules, and Qt merges several calls into one paint
// event.
void DotRing::setColor(const QColor& color) {
  values_.color = color;
  update();
}

void DotRing::setTravelling(bool travelling) {
  values_.travelling = travelling;
  update();
}

void DotRing::setDots(int dots) {
  values_.dots = dots;
  update();
}

void DotRing::setDotSize(qreal dotSize) {
  values_.dotSize = dotSize;
  update();
}

double DotRing::litCount(const Values& values) {
  // Kept in floating point: a huge progress must not overflow an integer.
  return std::round(finiteOrZero(values.progress) * dotCount(values));
}

std::optional<int> DotRing::headIndex(const Values& values) {
  const int n = dotCount(values);
  if (n == 0) return std::nullopt;
  double head;
  if (values.travelling) {
    // fmod keeps the dividend's sign, as the ring's walk does: a negative phase has no head.
    head = std::fmod(std::trunc(finiteOrZero(values.phase) * n), n);
  } else {
    // With 36 dots, 18 lit make dot 17 the head. None lit gives -1, and progress 1.1 gives 40 lit
    // and 39; both are out of range, so there is no head.
    head = litCount(values) - 1;
  }
  // Written as a negated range test so that NaN, which fails both comparisons, is refused before
  // the cast to int.
  if (!(head >= 0 && head < n)) return std::nullopt;
  return static_cast<int>(head);
}

QRectF DotRing::dotSquare(const QRectF& rect, const Values& values, int index) {
  // At least 1, because the angle is divided by it.
  const int n = std::max(dotCount(values), 1);
  const qreal size = finiteOrZero(values.dotSize);
  // Keeps room at the edge for the grown head and its glow: in a 100 square with dots of 4 the
  // radius is 50 - 8 = 42, so a dot ends 6 short of the edge.
  const qreal radius = std::min(rect.width(), rect.height()) / 2 - 2 * size;
  const QPointF centre = rect.center();
  // The quarter turn taken off puts dot 0 at the top. Since y grows downwards, rising indexes run
  // clockwise: dot 9 of 36 has angle 0, at the right.
  const double angle = 2 * std::numbers::pi * index / n - std::numbers::pi / 2;
  return QRectF(centre.x() + radius * std::cos(angle) - size / 2,
                centre.y() + radius * std::sin(angle) - size / 2, size, size);
}

void DotRing::paint(QPainter& painter, const QRectF& rect, const Values& values) {
  const int n = dotCount(values);
  if (n == 0) return;
  const double lit = litCount(values);
  const std::optional<int> head = headIndex(values);
  const QColor color = litColor(values);
  QColor unlit(Qt::white);
  unlit.setAlphaF(kUnlitOpacity);

  // The painter belongs to the caller, so its hints and pen are put back at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < n; ++i) {
    // An empty head equals no index, so a travelling ring without a head draws all its dots unlit.
    const bool isLit = values.travelling ? head == i : i < lit;
    QRectF square = dotSquare(rect, values, i);
    QPainterPath dot;
    if (isLit && head == i) {
      square.adjust(-kHeadGrowth, -kHeadGrowth, kHeadGrowth, kHeadGrowth);
      dot.addEllipse(square);
      // Painted before the dot itself, so that the dot lies on top of its glow.
      GlowEffect::paintGlow(painter, dot, fadedBy(color, kGlowOpacity), kGlowRadius);
    } else {
      dot.addEllipse(square);
    }
    painter.fillPath(dot, isLit ? color : unlit);
  }
  painter.restore();
}

void DotRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QRectF(rect()), values_);
}

}  // namespace tessaranth::ui
