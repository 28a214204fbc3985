/*
 * Computes the frames of the phone window's shape animation and the short side a new shape starts
 * from. Each step depends only on the captured ends and the time given, so skipped or late steps
 * do no harm.
 */
#include "phone/phone_window_morph.h"

#include <algorithm>
#include <cmath>

namespace tessaranth {

// The halves meet at 0.5: 0.25 gives 0.0625 and 0.75 gives 0.9375.
double PhoneWindowMorph::eased(double p) {
  if (p < 0.5) return 4 * p * p * p;
  return 1 - std::pow(2 - 2 * p, 3) / 2;
}

Size PhoneWindowMorph::rawSize(const PhoneShape& shape, double shortSide) {
  const double a = shape.aspect > 0 ? shape.aspect : 1;
  const double width = a <= 1 ? shortSide : shortSide * a;
  const double height = a <= 1 ? shortSide / a : shortSide;
  const double frame = 2 * shape.bezel * std::min(width, height);
  return {width + frame, height + frame};
}

PhoneWindowMorph::Step PhoneWindowMorph::at(double now) const {
  double p = (now - start) / kDuration;
  // Written as a negation so that a NaN also ends the animation.
  if (!(p < 1)) p = 1;
  if (p < 0) p = 0;
  const double e = eased(p);
  Step step;
  step.shape = fromShape.interpolated(toShape, e);
  if (p >= 1) {
    step.frame = finalFrame;
    step.done = true;
    return step;
  }
  const double s = fromShort + (toShort - fromShort) * e;
  const Size size = rawSize(step.shape, s);
  const Point centre{fromCentre.x + (toCentre.x - fromCentre.x) * e,
                     fromCentre.y + (toCentre.y - fromCentre.y) * e};
  step.frame = {centre.x - size.width / 2, centre.y - size.height / 2, size.width, size.height};
  return step;
}

double appliedShort(const PhoneShape& old, const PhoneShape& shape, double shownWidth,
                    double shownHeight, const RememberedScale& remembered) {
  if (old.shortSideMM && shape.shortSideMM && *old.shortSideMM > 0) {
    // 300 points shown for 60 mm are 5 per mm, so a 70 mm phone gets 350.
    return std::min(shownWidth, shownHeight) / *old.shortSideMM * *shape.shortSideMM;
  }
  if (old == PhoneShape::initial()) {
    if (shape.shortSideMM && *shape.shortSideMM > 0 && remembered.pointsPerMM &&
        *remembered.pointsPerMM > 0) {
      return *shape.shortSideMM * *remembered.pointsPerMM;
    }
    if (remembered.shortSide && *remembered.shortSide > 0) return *remembered.shortSide;
  }
  const double aspect = shape.aspect > 0 ? shape.aspect : 0.05;
  // A long side of 600 gives 300 for an aspect of 0.5 and of 2 alike.
  return std::max(shownWidth, shownHeight) / std::max(aspect, 1 / aspect);
}

}  // namespace tessaranth
