#pragma once

#include <optional>

#include "phone/phone_geometry.h"
#include "stream/geometry.h"

namespace tessaranth {

// One animated change of the phone window's shape and size: captured when it starts (the shape,
// screen short side and centre on screen then, and the target's), it gives for each moment the
// shape to draw and the window frame to set, both from one eased fraction so that the drawn
// frame and the window's outline move in step. The last step is exactly the final frame. Times
// are seconds on a monotonic clock. A value; main queue.
struct PhoneWindowMorph {
  static constexpr double kDuration = 0.34;

  PhoneShape fromShape;
  PhoneShape toShape;
  double fromShort = 0;
  double toShort = 0;
  Point fromCentre;
  Point toCentre;
  Rect finalFrame;
  double start = 0;

  struct Step {
    PhoneShape shape;
    Rect frame;
    bool done = false;
  };

  // Cubic ease-in-out of a fraction 0...1.
  static double eased(double p);
  // The window size of a screen short side for a shape, without fit, minimum or rounding.
  static Size rawSize(const PhoneShape& shape, double shortSide);
  Step at(double now) const;
};

// The short side a newly applied shape gets from the screen shown now (`shownWidth` ×
// `shownHeight` in points): with both shapes of known physical size the points per millimetre
// stay; else, for the first real shape of a window whose stored points per millimetre are above
// 0, that scale; else the screen's long side keeps its length.
double appliedShort(const PhoneShape& old, const PhoneShape& shape, double shownWidth,
                    double shownHeight, std::optional<double> storedPointsPerMM);

}  // namespace tessaranth
