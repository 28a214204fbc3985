#include "phonewindow/phone_painter_path.h"

namespace tessaranth::ui {

QPainterPath toPainterPath(const PhonePath& path) {
  QPainterPath result;
  for (const auto& element : path.elements) {
    switch (element.kind) {
      case PhonePath::Element::Kind::move:
        result.moveTo(element.point.x, element.point.y);
        break;
      case PhonePath::Element::Kind::line:
        result.lineTo(element.point.x, element.point.y);
        break;
      case PhonePath::Element::Kind::arc: {
        const double r = element.radius;
        // The phone path turns clockwise on screen from its start angle (0° right, 90° down);
        // Qt counts angles the other way round.
        result.arcTo(QRectF(element.centre.x - r, element.centre.y - r, 2 * r, 2 * r),
                     -element.startAngle, -90);
        break;
      }
      case PhonePath::Element::Kind::close:
        result.closeSubpath();
        break;
    }
  }
  return result;
}

}  // namespace tessaranth::ui
