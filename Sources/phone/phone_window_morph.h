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

// What the last window stored: its screen's short side and, for a phone of known physical
// size, its points per millimetre. Either is absent when nothing above 0 is stored.
struct RememberedScale {
  std::optional<double> shortSide;
  std::optional<double> pointsPerMM;
};

// The short side a newly applied shape gets from the screen shown now (`shownWidth` ×
// `shownHeight` in points): with both shapes of known physical size the points per millimetre
// stay; else the screen's long side keeps its length. The first real shape of a window (the old
// one is the placeholder) starts where the last window was left instead: at the stored points
// per millimetre when its physical size is known, else at the stored short side. The
// placeholder's own proportions would otherwise shrink a tall phone on every reopening.
double appliedShort(const PhoneShape& old, const PhoneShape& shape, double shownWidth,
                    double shownHeight, const RememberedScale& remembered);

}  // namespace tessaranth
