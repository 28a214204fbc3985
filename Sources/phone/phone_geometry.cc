/*
 * Reads the phone's display description, converts it to fractions of the screen, and decides which
 * shape fits the current picture. Pixel data goes through fromJson into a PhoneGeometry, and the
 * PhoneShape constructor divides it by the screen's sides, which fromJson has checked to be at
 * least 1. The picker builds that exact shape or a guessed one, and interpolated blends between
 * two shapes.
 */
#include "phone/phone_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "phone/phone_msg.h"
#include "wire/number.h"

namespace tessaranth {

namespace {

// Beyond this many pixels a coordinate means nothing on a screen of at most 16384 pixels; such
// numbers count as absent, so every fraction and every laid-out length stays finite.
constexpr double kMaxCoordinate = 1e9;

// An integer unchanged, or a finite number truncated toward zero. Integers beyond the signed
// 64-bit range (nlohmann reads those beyond 64 bits as floats) count as absent.
std::optional<std::int64_t> readInt(const JsonValue& value) {
  // The JSON parser stores non-negative integers as unsigned and negative ones as signed, so
  // ordinary input reaches both cases. Each range check comes before its cast: a too large
  // unsigned value would turn negative, and converting an out-of-range double is undefined.
  switch (value.type()) {
    case JsonValue::value_t::number_integer:
      return value.get<std::int64_t>();
    case JsonValue::value_t::number_unsigned: {
      auto raw = value.get<std::uint64_t>();
      if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(raw);
    }
    case JsonValue::value_t::number_float: {
      double raw = value.get<double>();
      // 2^63 is the first double beyond the range; -2^63 itself fits.
      if (!std::isfinite(raw) || raw >= 9223372036854775808.0 || raw < -9223372036854775808.0) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(std::trunc(raw));
    }
    default:
      return std::nullopt;
  }
}


std::optional<double> readCoordinate(const JsonValue& value) {
  auto number = finiteNumber(value);
  if (!number || std::abs(*number) > kMaxCoordinate) return std::nullopt;
  return number;
}

// The numbers of a list in order, the rest dropped; at most `cap` are kept.
std::vector<double> numbers(const JsonValue& list, std::size_t cap) {
  std::vector<double> out;
  // Rejected elements are skipped without counting, and later ones move up. The list [0, 2e9, 0,
  // 10, 10] therefore yields four numbers, since 2e9 exceeds kMaxCoordinate.
  for (const auto& element : list) {
    if (out.size() == cap) break;
    if (auto number = readCoordinate(element)) out.push_back(*number);
  }
  return out;
}

// [left, top, right, bottom] with right >= left and bottom >= top.
std::optional<Rect> readRect(const JsonValue& value) {
  if (!value.is_array()) return std::nullopt;
  // A fifth number already makes the entry invalid, so looking further is wasted work.
  auto edges = numbers(value, 5);
  if (edges.size() != 4) return std::nullopt;
  // Equal edges pass, so a fold can be a line of zero width or height. The edges [100, 0, 140, 80]
  // become a 40 x 80 rectangle at (100, 0).
  if (edges[2] < edges[0] || edges[3] < edges[1]) return std::nullopt;
  return Rect{edges[0], edges[1], edges[2] - edges[0], edges[3] - edges[1]};
}

// The pointer is borrowed from `object` and stays valid only while that value lives unchanged.
const JsonValue* member(const JsonValue& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<PhoneGeometry> PhoneGeometry::fromJson(const JsonValue& json) {
  if (!json.is_object()) return std::nullopt;
  auto side = [&](const char* key) -> std::optional<int> {
    const JsonValue* value = member(json, key);
    if (!value) return std::nullopt;
    auto number = readInt(*value);
    // The check runs on the 64-bit number before it is narrowed to int. Fractions are already
    // truncated, so 1080.9 counts as 1080 and 0.5 as 0, which is refused.
    if (!number || *number < 1 || *number > kMaxSide) return std::nullopt;
    return static_cast<int>(*number);
  };
  auto width = side("w");
  auto height = side("h");
  if (!width || !height) return std::nullopt;

  PhoneGeometry geometry;
  geometry.width = *width;
  geometry.height = *height;
  if (const JsonValue* value = member(json, "density")) {
    if (auto number = readInt(*value)) geometry.density = saturating<int>(*number);
  }
  if (const JsonValue* value = member(json, "xdpi")) geometry.xdpi = finiteNumber(*value).value_or(0);
  if (const JsonValue* value = member(json, "ydpi")) geometry.ydpi = finiteNumber(*value).value_or(0);
  if (const JsonValue* value = member(json, "rotation")) {
    // The mask keeps the two lowest bits, which wraps any number of quarter turns into 0...3: 5
    // becomes 1 and -1 becomes 3.
    if (auto number = readInt(*value)) geometry.rotation = static_cast<int>(*number & 3);
  }

  if (const JsonValue* value = member(json, "corners"); value && value->is_array()) {
    // A fifth number makes the list invalid, so looking further is wasted work.
    auto radii = numbers(*value, 5);
    if (radii.size() == 4) {
      double half = std::min(*width, *height) / 2.0;
      // On a 1080 x 2400 screen half is 540, so a radius of 600 becomes 540 and -5 becomes 0. A
      // list without exactly four numbers leaves all corners at 0.
      for (std::size_t i = 0; i < 4; ++i) geometry.corners[i] = std::clamp(radii[i], 0.0, half);
    }
  }

  if (const JsonValue* value = member(json, "cutout"); value && value->is_array()) {
    std::size_t looked = 0;
    for (const auto& entry : *value) {
      // Entries are counted when looked at, not when accepted, so eight unusable ones use up the
      // cap and a ninth is not read.
      if (looked++ == kMaxEntries) break;
      if (auto rect = readRect(entry)) geometry.cutouts.push_back(*rect);
    }
  }

  if (const JsonValue* value = member(json, "cutoutPath"); value && value->is_array()) {
    std::size_t looked = 0;
    for (const auto& entry : *value) {
      if (looked++ == kMaxEntries) break;
      if (!entry.is_array()) continue;
      // The parity rule looks at the whole count; past the cap only parity matters.
      std::size_t count = 0;
      std::vector<double> values;
      for (const auto& element : entry) {
        auto number = readCoordinate(element);
        if (!number) continue;
        // Storing stops at the cap while counting goes on: 1025 numbers are refused as odd, but
        // 1026 keep their first 512 points.
        if (count < kMaxOutlineNumbers) values.push_back(*number);
        ++count;
      }
      // Six numbers make three points, the fewest that enclose an area. The PhoneShape constructor
      // calls front() on every outline, so an empty one must not get through here.
      if (count < 6 || count % 2 != 0) continue;
      std::vector<Point> outline;
      outline.reserve(values.size() / 2);
      for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        outline.push_back({values[i], values[i + 1]});
      }
      geometry.cutoutPaths.push_back(std::move(outline));
    }
  }

  if (const JsonValue* value = member(json, "fold"); value && value->is_object()) {
    const JsonValue* bounds = member(*value, "bounds");
    // A fold without readable bounds is dropped whole, while its other keys may be missing. The
    // type checks below must come before the reads, because get<bool>() throws on a value of
    // another type.
    if (auto rect = bounds ? readRect(*bounds) : std::nullopt) {
      Fold fold;
      fold.bounds = *rect;
      const JsonValue* orientation = member(*value, "orientation");
      fold.horizontal = orientation && orientation->is_string() && *orientation == "horizontal";
      const JsonValue* state = member(*value, "state");
      fold.halfOpen = state && state->is_string() && *state == "half";
      const JsonValue* guessed = member(*value, "guessed");
      fold.guessed = guessed && guessed->is_boolean() && guessed->get<bool>();
      geometry.fold = fold;
    }
  }
  return geometry;
}

std::optional<double> PhoneGeometry::shortSideMM() const {
  bool landscape = width > height;
  // The density must be the one measured along the short side: vertical in landscape, else
  // horizontal. At 1080 x 2400 with xdpi 400 this gives 1080 / 400 * 25.4 = 68.58 mm; with xdpi 0
  // and density 420 it gives about 65.3 mm.
  double dpi = landscape ? ydpi : xdpi;
  double side = landscape ? height : width;
  // Written as a negation so that a NaN density also takes the fallback.
  if (!(dpi > 40)) {
    if (density < 41) return std::nullopt;
    dpi = density;
  }
  double size = side / dpi * 25.4;
  if (!(size >= 25 && size <= 260)) return std::nullopt;
  return size;
}

PhoneShape::PhoneShape(const PhoneGeometry& geometry) {
  double width = geometry.width;
  double height = geometry.height;
  double shortSide = std::min(width, height);
  aspect = width / height;
  // The member starts with four default radii, and without clearing it the real ones would land
  // behind them.
  corners.clear();
  for (double radius : geometry.corners) corners.push_back(radius / shortSide);
  shortSideMM = geometry.shortSideMM();
  // The frame is 3 mm wide relative to the short side, within limits. A side of 68.58 mm gives
  // about 0.044, while 25 mm would give 0.12 and is held at 0.06. Without a known size the default
  // fraction applies.
  bezel = shortSideMM ? std::clamp(3.0 / *shortSideMM, 0.015, 0.06) : 0.028;

  // A single outline is enough for all plain cutout rectangles to be ignored, so the same cutout
  // is not drawn twice.
  if (!geometry.cutoutPaths.empty()) {
    for (const auto& path : geometry.cutoutPaths) {
      std::vector<Point> outline;
      outline.reserve(path.size());
      for (const auto& point : path) outline.push_back({point.x / width, point.y / height});
      // The bounding box is taken from the scaled points, so `rect` describes the cutout even for
      // code that ignores the outline.
      double minX = outline.front().x, maxX = minX, minY = outline.front().y, maxY = minY;
      for (const auto& point : outline) {
        minX = std::min(minX, point.x);
        maxX = std::max(maxX, point.x);
        minY = std::min(minY, point.y);
        maxY = std::max(maxY, point.y);
      }
      cutouts.push_back({Rect{minX, minY, maxX - minX, maxY - minY}, std::move(outline)});
    }
  } else {
    for (const auto& rect : geometry.cutouts) {
      cutouts.push_back(
          {Rect{rect.x / width, rect.y / height, rect.width / width, rect.height / height},
           std::nullopt});
    }
  }

  if (geometry.fold) {
    const auto& fold = *geometry.fold;
    Hinge made;
    if (fold.horizontal) {
      // Position is a fraction of the side the fold is measured along, thickness a fraction of the
      // short side. On a 2000 x 2400 screen a horizontal fold from y = 1180 to 1220 gives position
      // 0.5 and thickness 40 / 2000 = 0.02.
      made.position = fold.bounds.midY() / height;
      made.thickness = fold.bounds.h() / shortSide;
    } else {
      made.position = fold.bounds.midX() / width;
      made.thickness = fold.bounds.w() / shortSide;
    }
    // readRect does not compare the bounds with the screen's size, so a fold beyond the screen is
    // moved to its edge.
    made.position = std::clamp(made.position, 0.0, 1.0);
    made.horizontal = fold.horizontal;
    made.halfOpen = fold.halfOpen;
    hinge = made;
  }
  exact = true;
}

PhoneShape PhoneShape::fallback(double aspect, bool hinge, bool hingeHorizontal) {
  PhoneShape shape;
  // std::max would keep a NaN; a guessed shape must stay drawable.
  shape.aspect = aspect >= 0.05 ? aspect : 0.05;
  // The hinge is a guess too: a line across the middle, not half open.
  if (hinge) shape.hinge = Hinge{0.5, 0, hingeHorizontal, false};
  return shape;
}

PhoneShape PhoneShape::interpolated(const PhoneShape& target, double t) const {
  // Both ends return a shape unchanged, so a finished blend equals its target exactly instead of
  // carrying rounding from the logarithms.
  if (std::isnan(t) || t <= 0) return *this;
  if (t >= 1) return target;
  auto mix = [t](double a, double b) { return a + (b - a) * t; };
  PhoneShape shape = t < 0.5 ? *this : target;
  // Blending logarithms treats wide and tall alike: halfway from 0.5 to 2 is 1, where a linear
  // blend would give 1.25. Both aspects must be positive.
  shape.aspect = std::exp(std::log(aspect) + (std::log(target.aspect) - std::log(aspect)) * t);
  shape.corners.clear();
  for (std::size_t i = 0; i < std::min(corners.size(), target.corners.size()); ++i) {
    shape.corners.push_back(mix(corners[i], target.corners[i]));
  }
  shape.bezel = mix(bezel, target.bezel);
  // Hinges in different directions have no sensible midpoint, so then the one from the shape
  // chosen by t stays.
  if (hinge && target.hinge && hinge->horizontal == target.hinge->horizontal) {
    Hinge blended = *target.hinge;
    blended.position = mix(hinge->position, target.hinge->position);
    blended.thickness = mix(hinge->thickness, target.hinge->thickness);
    shape.hinge = blended;
  }
  return shape;
}

std::optional<PhoneShape> PhoneShapePicker::pick(const std::optional<PhoneGeometry>& geometry,
                                                 const PhoneVideoConfig* config) {
  // This reads `config`, so it may be called only after a null check, as both uses below do. A
  // height of 0 divides by 1.
  auto pictureAspect = [&] {
    return static_cast<double>(config->width) / std::max(config->height, 1);
  };
  if (geometry && config) {
    double described = static_cast<double>(geometry->width) / geometry->height;
    double picture = pictureAspect();
    // The difference is relative to the picture. A described 1080 x 2400 has aspect 0.45: a
    // picture of 0.46 differs by about 2.2 % and is accepted, one of 0.5 differs by 10 % and
    // yields nothing.
    double difference = std::abs(described - picture) / (picture <= 0.01 ? 0.01 : picture);
    if (difference < 0.03) return PhoneShape(*geometry);
    return std::nullopt;
  }
  if (geometry) return PhoneShape(*geometry);
  if (config) return PhoneShape::fallback(pictureAspect(), config->hinge, config->hingeHorizontal);
  return std::nullopt;
}

}  // namespace tessaranth
