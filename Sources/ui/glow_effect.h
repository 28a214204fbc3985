#pragma once

#include <QColor>
#include <QGraphicsEffect>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <array>

class QPainter;

namespace tessaranth::ui {

// The soft coloured halo that lights, the travelling dot, lit cells and primary buttons wear: a
// Gaussian blur (standard deviation = radius, in logical pixels) of a shape's coverage, tinted with
// one colour, drawn under the shape. As an effect on a widget it also shifts the widget's drawing
// by an offset (a pressed button sinks by one point); both reach beyond the widget's rectangle
// without changing its size, as the halo must. GUI thread.
class GlowEffect : public QGraphicsEffect {
 public:
  explicit GlowEffect(QObject* parent = nullptr);

  // A fully transparent colour or a radius of 0 or less means no glow.
  void setGlow(const QColor& color, qreal radius);
  QColor glowColor() const { return color_; }
  qreal glowRadius() const { return radius_; }
  void setOffset(QPointF offset);
  QPointF offset() const { return offset_; }

  QRectF boundingRectFor(const QRectF& rect) const override;
  // How often the halo was blurred anew since the effect was made.
  int blurs() const { return blurs_; }
  // How often the source was rendered for it since the effect was made.
  int renders() const { return renders_; }

  // Paints the glow of `shape` (not the shape itself) for widgets that draw their own parts.
  static void paintGlow(QPainter& painter, const QPainterPath& shape, const QColor& color,
                        qreal radius);
  // The coverage (alpha) of `source` blurred with a standard deviation of `sigma` device pixels and
  // tinted with `color`; same size as `source`, premultiplied ARGB.
  static QImage glowImage(const QImage& source, const QColor& color, qreal sigma);

 protected:
  void draw(QPainter* painter) override;

 private:
  bool glows() const;
  void refresh();

  QColor color_{Qt::transparent};
  qreal radius_ = 0;
  QPointF offset_;
  // The last two halos with the sources they were blurred from, the latest first; a key of 0:
  // none.
  struct Blurred {
    qint64 key = 0;  // the source pixmap's cache key when last drawn
    QImage source;
    QImage glow;
  };
  std::array<Blurred, 2> glows_;
  int blurs_ = 0;
  // The source as last rendered, where it went and where the source itself was (device pixels).
  QPixmap drawn_;
  QPoint drawnOrigin_;
  QRect drawnOwn_;
  int renders_ = 0;
};

}  // namespace tessaranth::ui
