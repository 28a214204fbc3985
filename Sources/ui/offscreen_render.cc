/*
 * Paints a widget into a transparent image at a given pixel ratio, or returns a null image when
 * the size or ratio can't be used.
 */
#include "ui/offscreen_render.h"

#include <QPainter>
#include <cmath>

namespace tessaranth::ui {

QImage renderOffscreen(QWidget& widget, qreal ratio) {
  // The negated test also catches NaN, for which each comparison is false.
  if (!(ratio > 0) || !std::isfinite(ratio)) return {};
  // Rounded up so that a fraction keeps its pixel: 101 at ratio 1.5 gives 152. The sides stay
  // doubles until the limit is checked, so the casts to int can't overflow.
  const double width = std::ceil(widget.width() * ratio);
  const double height = std::ceil(widget.height() * ratio);
  if (!(width >= 1 && height >= 1 && width <= kOffscreenMaxSide && height <= kOffscreenMaxSide)) {
    return {};
  }
  QImage image(static_cast<int>(width), static_cast<int>(height),
               QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  // Without the window's own palette background: what the widget paints is what shows.
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

}  // namespace tessaranth::ui
