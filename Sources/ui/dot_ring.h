#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>
#include <optional>

class QPainter;

namespace tessaranth::ui {

// A ring of dots that either fills clockwise from the top with a progress value or shows one
// bright dot travelling around it (waiting, searching). It draws whatever size its caller gives
// it; motion comes from the caller setting a new phase on each frame. GUI thread.
class DotRing : public QWidget {
 public:
  struct Values {
    double progress = 0;  // fraction lit; not clamped: above 1 lights every dot
    int dots = 36;        // zero or more
    qreal dotSize = 4;    // diameter of one dot
    QColor color;         // of lit dots; invalid means Vem::amber()
    bool travelling = false;
    double phase = 0;  // the travelling dot's place as a fraction of a turn
  };

  static constexpr qreal kUnlitOpacity = 0.1;  // white
  static constexpr qreal kHeadGrowth = 0.6;    // on every side
  static constexpr qreal kGlowRadius = 6;
  static constexpr qreal kGlowOpacity = 0.9;

  // The waiting ring of the status cards: 36 amber dots of 2.6, one travelling at `phase`.
  static Values waiting(double phase);

  explicit DotRing(QWidget* parent = nullptr);
  explicit DotRing(const Values& values, QWidget* parent = nullptr);

  void setValues(const Values& values);
  const Values& values() const { return values_; }
  void setProgress(double progress);
  void setPhase(double phase);
  void setColor(const QColor& color);
  void setTravelling(bool travelling);
  void setDots(int dots);
  void setDotSize(qreal dotSize);

  // Draws the ring into `rect`, all dots in one pass.
  static void paint(QPainter& painter, const QRectF& rect, const Values& values);

  // The number of lit dots: progress × dots rounded half away from zero; a non-finite progress
  // counts as 0. May exceed the number of dots.
  static double litCount(const Values& values);
  // The dot that is drawn grown and glowing, if any: the travelling dot, else the last lit one
  // (none when no dot or every dot past the last is lit). A non-finite phase counts as 0.
  static std::optional<int> headIndex(const Values& values);
  // Whether `a` and `b` draw the same ring (a progress or phase that lights the same dots).
  static bool looksAlike(const Values& a, const Values& b);
  // The square that dot `index` is inscribed in, before the head grows.
  static QRectF dotSquare(const QRectF& rect, const Values& values, int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Values values_;
};

}  // namespace tessaranth::ui
