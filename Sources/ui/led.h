#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>

class QPainter;

namespace tessaranth::ui {

class GlowEffect;

// A round status light: filled with its colour and glowing when lit, a dim grey disc when dark.
// The glow spills beyond the widget's rectangle without changing its size, so a layout places the
// light by its diameter alone. It keeps no state beyond what its caller last set. GUI thread.
class Led : public QWidget {
 public:
  static constexpr qreal kGlowRadius = 5;
  static constexpr qreal kGlowOpacity = 0.8;
  static constexpr qreal kDarkOpacity = 0.5;  // of Vem::ink3()

  explicit Led(const QColor& color, bool lit = true, qreal diameter = 7, QWidget* parent = nullptr);

  void setColor(const QColor& color);
  QColor color() const { return color_; }
  void setLit(bool lit);
  bool isLit() const { return lit_; }
  // The light's size in logical pixels; the widget takes it, rounded up, as its fixed size.
  void setDiameter(qreal diameter);
  qreal diameter() const { return diameter_; }

  QSize sizeHint() const override;

  // Paints a light of `diameter` centred on `centre`, glow included, for widgets that draw their
  // own lights (a row paints its light beside its title).
  static void paint(QPainter& painter, QPointF centre, qreal diameter, const QColor& color,
                    bool lit);
  // The disc's fill: `color` when lit, Vem::ink3() at 0.5 when dark.
  static QColor fill(const QColor& color, bool lit);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  QColor color_;
  bool lit_;
  qreal diameter_;
  GlowEffect* glow_;  // owned by this widget through Qt
};

}  // namespace tessaranth::ui
