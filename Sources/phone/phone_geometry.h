#pragma once

#include <array>
#include <optional>
#include <vector>

#include "stream/geometry.h"
#include "wire/json.h"

namespace tessaranth {

struct PhoneVideoConfig;

// The phone's description of its display, from the "display" object of its state message: size
// in pixels, density, screen corners, camera cutouts and a foldable's fold. Lengths in pixels of
// the phone's screen, origin top-left, y downward. The parser never fails on a bad key: only
// "w" and "h" are needed, everything else falls back to its default, and lists are read within
// fixed caps so that a hostile description costs bounded work. A plain value; any thread.
struct PhoneGeometry {
  // A foldable's fold. A zero-width or zero-height `bounds` is a line.
  struct Fold {
    Rect bounds;
    bool horizontal = false;  // runs across the screen from left to right
    bool halfOpen = false;
    bool guessed = false;
    bool operator==(const Fold&) const = default;
  };

  static constexpr int kMaxSide = 16384;
  static constexpr std::size_t kMaxEntries = 8;            // cutouts and outlines looked at
  static constexpr std::size_t kMaxOutlineNumbers = 1024;  // 512 points

  int width = 1;
  int height = 1;
  int density = 0;  // dots per inch; 0 when not given
  double xdpi = 0;
  double ydpi = 0;
  int rotation = 0;                 // quarter turns, 0...3
  std::array<double, 4> corners{};  // top-left, top-right, bottom-right, bottom-left
  std::vector<Rect> cutouts;
  std::vector<std::vector<Point>> cutoutPaths;
  std::optional<Fold> fold;

  // Nothing when `json` is not an object or "w" or "h" is missing, not a number or outside
  // 1...16384. A number that is not finite, or an integer beyond 64 bits, counts as absent.
  static std::optional<PhoneGeometry> fromJson(const JsonValue& json);

  // The short side's physical length, when the densities and the result are plausible
  // (25...260 mm).
  std::optional<double> shortSideMM() const;

  bool operator==(const PhoneGeometry&) const = default;
};

// The phone frame's shape in units free of resolution: aspect, corner radii and bezel as
// fractions of the screen's short side, cutouts and hinge as fractions of the screen. Built
// exactly from a PhoneGeometry, or guessed from a picture's aspect; blended frame by frame while
// the window morphs. A plain value; any thread.
struct PhoneShape {
  struct Cutout {
    Rect rect;                                  // fractions of the screen's width and height
    std::optional<std::vector<Point>> outline;  // the polygon, when the phone gave one
    bool operator==(const Cutout&) const = default;
  };
  struct Hinge {
    double position = 0.5;  // centre line, fraction of the height (horizontal) or width
    double thickness = 0;   // fraction of the short side; 0 is a line
    bool horizontal = false;
    bool halfOpen = false;
    bool operator==(const Hinge&) const = default;
  };

  // The members start as `initial`: the shape of a window that has heard nothing yet.
  double aspect = 0.9;
  std::vector<double> corners{0.03, 0.03, 0.03, 0.03};
  double bezel = 0.028;
  std::vector<Cutout> cutouts;
  std::optional<Hinge> hinge;
  std::optional<double> shortSideMM;
  bool exact = false;

  PhoneShape() = default;
  // The exact shape of a description.
  explicit PhoneShape(const PhoneGeometry& geometry);

  static PhoneShape initial() { return PhoneShape(); }
  // A guessed shape for a picture when the phone has sent no description.
  static PhoneShape fallback(double aspect, bool hinge, bool hingeHorizontal);

  // The shape at fraction t of the way to `target`: aspects blend geometrically, radii, bezel
  // and a common hinge linearly, the rest switches at t = 0.5. A NaN t gives this shape.
  PhoneShape interpolated(const PhoneShape& target, double t) const;

  bool operator==(const PhoneShape&) const = default;
};

// Chooses between the phone's description and the picture's own shape. No state.
struct PhoneShapePicker {
  PhoneShapePicker() = delete;
  // Nothing when neither is known, or when both are and their aspects differ by 3 % or more
  // (a foldable opening or closing): the caller decides what to show then.
  static std::optional<PhoneShape> pick(const std::optional<PhoneGeometry>& geometry,
                                        const PhoneVideoConfig* config);
};

}  // namespace tessaranth
