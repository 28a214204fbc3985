/*
 * Turns a peer's view into the region to capture and the pixels to crop. source() sizes the
 * region, keeps the current one where it still serves, and otherwise centres a new one on the
 * view, shifted by the velocity that Motion estimates. biggerScale() runs source() on trial
 * picture sizes to see how much detail each would give. pixelCrop() comes last, rounding a chosen
 * region to pixels and reporting what was really covered.
 */
#include "stream/region_planner.h"

#include <algorithm>
#include <cmath>

namespace tessaranth::RegionPlanner {
namespace {

constexpr double kMinSide = 16;
constexpr double kUnzoomed = 0.985;
constexpr double kMargin = 1.16;
constexpr double kMaxMargin = 1.5;
constexpr double kDensityOverView = 1.25;
constexpr double kWholeShare = 0.999;
constexpr double kLeaveWholeShare = 0.95;
constexpr double kKeepSlack = 0.04;
constexpr double kLead = 0.18;
constexpr double kKeepDetailStill = 0.98;
constexpr double kKeepDetailMoving = 0.85;
constexpr double kEpsilon = 0.000001;

bool unzoomed(const Rect& r) { return r.w() >= kUnzoomed && r.h() >= kUnzoomed; }

// Nearest integer, halves away from zero.
double roundAway(double v) { return std::round(v); }

struct Edges {
  double near;
  double far;
};

// Rounds both edges to even pixels: 0.1003 of 1920 is 192.6 and becomes 192. The far edge is cut
// to the size, as 1081 pixels would otherwise round up to 1082.
Edges cropAxis(double low, double high, int size) {
  double n = size;
  double x0 = 2 * roundAway(low * n / 2);
  double x1 = 2 * roundAway(high * n / 2);
  x1 = std::max(x0 + 2, x1);
  x1 = std::min(x1, n);
  return {x0, x1};
}

}  // namespace

Vector Motion::update(const ViewRequest& view, double at) {
  Point mid{view.rect.midX(), view.rect.midY()};
  Size size{view.rect.w(), view.rect.h()};
  bool restart = !view.moving || !last;
  if (lastSize && std::abs(lastSize->width - size.width) > 0.03 * lastSize->width) restart = true;
  double dt = last ? at - last->at : 0;
  // Written as a negation so that a NaN interval restarts too, as does the first sample, whose
  // interval is 0.
  if (!(dt > 0.02 && dt < 0.35)) restart = true;
  if (restart) {
    velocity = {};
  } else {
    Vector measured{(mid.x - last->center.x) / dt, (mid.y - last->center.y) / dt};
    // Smooths out jitter: from rest, a steady pan of 1 display width a second reads 0.6, then
    // 0.84.
    velocity = {0.6 * measured.dx + 0.4 * velocity.dx, 0.6 * measured.dy + 0.4 * velocity.dy};
  }
  // Stored after a restart as well, so that the next view has a sample to measure from.
  last = Sample{mid, at};
  lastSize = size;
  return velocity;
}

PixelCrop pixelCrop(const Rect& rect, int width, int height) {
  Edges x = cropAxis(rect.minX(), rect.maxX(), width);
  Edges y = cropAxis(rect.minY(), rect.maxY(), height);
  double w = width, h = height;
  Rect crop{x.near, y.near, x.far - x.near, y.far - y.near};
  Rect extent{x.near / w, y.near / h, (x.far - x.near) / w, (y.far - y.near) / h};
  return {crop, extent};
}

Rect clamp(const Rect& r) {
  double left = std::min(1.0, std::max(0.0, r.minX()));
  double top = std::min(1.0, std::max(0.0, r.minY()));
  double right = std::min(1.0, std::max(0.0, r.maxX()));
  double bottom = std::min(1.0, std::max(0.0, r.maxY()));
  return {left, top, std::max(0.001, right - left), std::max(0.001, bottom - top)};
}

bool contains(const Rect& a, const Rect& b, double slack) {
  double mx = b.w() * slack;
  double my = b.h() * slack;
  // A capture side on the display's edge passes, as it cannot reach farther. Elsewhere a view from
  // 0.4 to 0.6 with slack 0.04 needs the capture to begin by 0.392.
  if (a.minX() > kEpsilon && b.minX() - mx + kEpsilon < a.minX()) return false;
  if (a.minY() > kEpsilon && b.minY() - my + kEpsilon < a.minY()) return false;
  if (a.maxX() < 1 - kEpsilon && a.maxX() < b.maxX() + mx - kEpsilon) return false;
  if (a.maxY() < 1 - kEpsilon && a.maxY() < b.maxY() + my - kEpsilon) return false;
  return true;
}

Rect shiftInside(const Rect& r) {
  double w = std::min(r.w(), 1.0);
  double h = std::min(r.h(), 1.0);
  if (w >= 0.9999 && h >= 0.9999) return Rect::unit();
  double x = std::min(1 - w, std::max(r.minX(), 0.0));
  double y = std::min(1 - h, std::max(r.minY(), 0.0));
  return {x, y, w, h};
}

Rect source(Size native, Size picture, const ViewRequest& view, std::optional<Rect> current,
            Vector velocity) {
  const double Nw = native.width, Nh = native.height;
  const double Pw = picture.width, Ph = picture.height;
  if (!(Nw >= kMinSide && Nh >= kMinSide && Pw >= kMinSide && Ph >= kMinSide)) return Rect::unit();
  if (unzoomed(view.rect)) return Rect::unit();

  Rect c = clamp(view.rect);
  double A = c.w() * Nw;
  double B = c.h() * Nh;
  double z = std::max(view.pixelWidth / A, view.pixelHeight / B);
  double zAllowed = std::min(kDensityOverView * z, 1.0);
  double aspect = Pw / Ph;
  double M = std::max(A, B * aspect);
  // Width of the region in display pixels: the view plus margin, or more where the picture has
  // pixels to spare. On a 3840 x 2160 display, a quarter-wide view shown at 1920 x 1080 with a
  // picture of that size gives 1920, one picture pixel per display pixel.
  double W = std::min(std::max(kMargin * M, Pw / zAllowed), std::max(kMaxMargin * M, Pw));
  if (W >= kWholeShare * Nw) return Rect::unit();
  double H = W / aspect;
  if (H >= kWholeShare * Nh) return Rect::unit();

  Vector lead{velocity.dx * kLead, velocity.dy * kLead};
  if (current) {
    if (current->sameArea(Rect::unit())) {
      // Leaving the whole display takes a region under 0.95 of both sides, while returning takes
      // 0.999 of one; the gap stops a view near the limit from flipping back and forth.
      if (W >= kLeaveWholeShare * Nw || H >= kLeaveWholeShare * Nh) return Rect::unit();
    } else {
      Rect led = clamp({c.x + lead.dx, c.y + lead.dy, c.width, c.height});
      double k = view.moving ? kKeepDetailMoving : kKeepDetailStill;
      // Allows a current region up to W / k wide: for W of 1920, about 1959 pixels when still and
      // 2258 while moving, when steadiness counts for more.
      bool sharpEnough = Pw / (current->w() * Nw) >= k * Pw / W;
      if (contains(*current, c, kKeepSlack) && contains(*current, led, kKeepSlack) && sharpEnough) {
        return *current;
      }
    }
  }

  double w = W / Nw, h = H / Nh;
  // The room left beyond the view's margin limits the lead. A region of 0.5 around a view of 0.25
  // can shift by 0.105, so a fast pan cannot push the view out of its own capture.
  double sx = std::max(0.0, (w - kMargin * c.w()) / 2);
  double sy = std::max(0.0, (h - kMargin * c.h()) / 2);
  double ox = std::clamp(lead.dx, -sx, sx);
  double oy = std::clamp(lead.dy, -sy, sy);
  return shiftInside({c.midX() + ox - w / 2, c.midY() + oy - h / 2, w, h});
}

std::optional<double> biggerScale(Size native, const ViewRequest& view, double regularScale,
                                  double maxScale, std::optional<double> current,
                                  const std::function<Size(double)>& picture) {
  const Rect c = clamp(view.rect);
  // Picture pixels per pixel of the peer's view at scale s; 1 is full sharpness. No current region
  // is passed, so the answer depends on the scale alone.
  auto detail = [&](double s) {
    Size p = picture(s);
    Rect src = (p.width < kMinSide || p.height < kMinSide || native.width < kMinSide ||
                native.height < kMinSide)
                   ? Rect::unit()
                   : source(native, p, view, std::nullopt, {});
    return c.w() * p.width / src.w() / view.pixelWidth;
  };
  const double r = regularScale, m = maxScale;
  if (unzoomed(view.rect)) return std::nullopt;
  // Written so that a NaN or infinite scale asks for nothing rather than stepping for ever.
  if (!(m > 1.01 * r) || !std::isfinite(m)) return std::nullopt;
  double dr = detail(r);
  if (dr >= 1.15) return std::nullopt;
  double s;
  if (current) {
    // A bigger scale in use stays at 0.9 or better, though starting one takes a regular detail
    // below 0.95 and 1.15 there ends it. The spread avoids switching on small zoom changes.
    if (detail(*current) >= 0.9) return current;
    s = std::max(r, *current);
    if (m <= s) return current;
  } else {
    if (dr >= 0.95) return std::nullopt;
    s = r;
    if (m <= r) return std::nullopt;
  }
  double sPrime, d;
  do {
    // Tries growing scales up to the limit: from 0.5 with a maximum of 1 it tests 0.75, then 1.125
    // cut to 1.
    s *= 1.5;
    sPrime = std::min(s, m);
    d = detail(sPrime);
  } while (!(d >= 1.0 || s >= m));
  // A larger picture must bring at least a fifth more detail than the regular one; otherwise the
  // present choice stands, which may be none.
  if (d >= 1.2 * dr) return sPrime;
  return current;
}

}  // namespace tessaranth::RegionPlanner
