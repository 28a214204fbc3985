#pragma once

#include <vector>

#include "stream/geometry.h"

namespace tessaranth {

// A drawing path free of any toolkit: straight lines and quarter-circle arcs, in view points
// (y downward). The phone window turns it into its toolkit's path element by element.
struct PhonePath {
  struct Element {
    enum class Kind { move, line, arc, close };
    Kind kind = Kind::move;
    // move and line: the point reached. arc: the point where the arc ends.
    Point point;
    // arc only: a 90° turn around `centre` with `radius`, starting at `startAngle` degrees and
    // sweeping clockwise on screen to startAngle + 90 (0° points right, 90° down).
    Point centre;
    double radius = 0;
    double startAngle = 0;
    bool operator==(const Element&) const = default;
  };

  std::vector<Element> elements;

  void moveTo(Point point) { elements.push_back({Element::Kind::move, point, {}, 0, 0}); }
  void lineTo(Point point) { elements.push_back({Element::Kind::line, point, {}, 0, 0}); }
  void arc(Point centre, double radius, double startAngle, Point end) {
    elements.push_back({Element::Kind::arc, end, centre, radius, startAngle});
  }
  void close() { elements.push_back({Element::Kind::close, {}, {}, 0, 0}); }

  bool operator==(const PhonePath&) const = default;
};

}  // namespace tessaranth
