#pragma once

#include <functional>
#include <optional>

#include "stream/geometry.h"
#include "stream/view_request.h"

namespace tessaranth {

// The geometry of region streaming, as pure functions: from a zooming peer's view it picks the
// part of the display to capture (with a margin, shaped like the picture, led ahead of a pan and
// kept steady while the view stays inside), decides when a larger picture pays off, estimates the
// pan velocity, and maps a chosen region onto a captured frame's pixels. All rectangles are
// normalised to the display; sizes are pixels. Any thread; Motion belongs to one pipeline.
namespace RegionPlanner {

struct Vector {
  double dx = 0;
  double dy = 0;
  bool operator==(const Vector&) const = default;
};

// The pan estimate of one stream.
struct Motion {
  struct Sample {
    Point center;
    double at = 0;
  };
  std::optional<Sample> last;
  std::optional<Size> lastSize;
  Vector velocity;

  // Feeds one view and its media-clock time in seconds; returns the smoothed velocity. A released
  // view, a zoom of more than 3 % or samples not 0.02 to 0.35 s apart restart the estimate.
  Vector update(const ViewRequest& view, double at);
};

struct PixelCrop {
  Rect crop;    // pixels of the buffer, even edges, at least 2 pixels per side
  Rect extent;  // the normalised rectangle the crop really covers
};

PixelCrop pixelCrop(const Rect& rect, int width, int height);
// Clamped into the unit square, never thinner than 0.001.
Rect clamp(const Rect& rect);
// Whether `capture` holds `view` with `slack` (a fraction of the view's size) to spare on every
// side that does not lie on the display's edge.
bool contains(const Rect& capture, const Rect& view, double slack);
// Moved (and cut to display size) so that it lies inside the display; a display-sized result is
// exactly the unit rectangle.
Rect shiftInside(const Rect& rect);

// The part of the display to capture for `view` at `picture` size. `current` is the source in use
// when its picture size equals `picture`.
Rect source(Size native, Size picture, const ViewRequest& view, std::optional<Rect> current,
            Vector velocity);

// A scale above `regularScale` (at most `maxScale`) when the regular picture is too coarse for the
// zoomed view, else nothing. `picture` is the pipeline's sizing of the display at a scale.
std::optional<double> biggerScale(Size native, const ViewRequest& view, double regularScale,
                                  double maxScale, std::optional<double> current,
                                  const std::function<Size(double)>& picture);

}  // namespace RegionPlanner
}  // namespace tessaranth
