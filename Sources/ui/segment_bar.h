#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace tessaranth::ui {

// A thin meter of equal cells lit from the leading edge up to a value (transfer progress, stream
// figures). It is 4 high and as wide as its layout makes it; the last lit cell glows. The glow is
// clipped to the widget's rectangle, so it shows along the bar rather than above and below it.
// GUI thread.
class SegmentBar : public QWidget {
 public:
  static constexpr qreal kHeight = 4;
  static constexpr qreal kGap = 2;
  static constexpr qreal kCornerRadius = 1.5;
  static constexpr qreal kUnlitOpacity = 0.08;  // white
  static constexpr qreal kGlowRadius = 4;
  static constexpr qreal kGlowOpacity = 0.8;

  explicit SegmentBar(double value = 0, int segments = 10, const QColor& color = QColor(),
                      QWidget* parent = nullptr);

  void setValue(double value);
  double value() const { return value_; }
  void setSegments(int segments);
  int segments() const { return segments_; }
  // An invalid colour means Vem::amber().
  void setColor(const QColor& color);
  QColor color() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Draws the bar's cells across `rect` (its height is the cells' height). Cells that would come
  // out 0 wide or less draw nothing.
  static void paint(QPainter& painter, const QRectF& rect, double value, int segments,
                    const QColor& color);
  // The number of lit cells: the value clamped to 0..1 (NaN counts as 0) times the cells, rounded
  // half away from zero.
  static int litCount(double value, int segments);
  // Cell `index` of a bar drawn across `rect`.
  static QRectF cellRect(const QRectF& rect, int segments, int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_;
  int segments_;
  QColor color_;
};

}  // namespace tessaranth::ui
