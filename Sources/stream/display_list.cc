/*
 * Builds the display list sent to a peer and works out which display a choice or a rectangle
 * refers to. message() sorts the entries and writes each through StreamDisplay::json(). A peer's
 * reply becomes a DisplayChoice in fromJson(), which resolve() then matches against known
 * displays. displayFor() is independent of both and goes by overlap first, then by distance.
 */
#include "stream/display_list.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wire/number.h"

namespace tessaranth {
namespace {

// Rounded to the nearest integer, halves away from zero.
std::int64_t rounded(double v) { return saturating<std::int64_t>(std::round(v)); }

}  // namespace

JsonValue StreamDisplay::json() const {
  JsonValue object = JsonValue::object();
  object["id"] = id;
  object["uuid"] = uuid;
  object["name"] = name;
  object["x"] = rounded(frame.minX());
  object["y"] = rounded(frame.minY());
  object["w"] = rounded(frame.w());
  object["h"] = rounded(frame.h());
  object["pw"] = pixelWidth;
  object["ph"] = pixelHeight;
  object["main"] = main;
  object["builtin"] = builtin;
  return object;
}

DisplayChoice::DisplayChoice(std::optional<std::string> uuid, std::optional<DisplayId> id) {
  // The parameters hide the members, hence `this->`. Dropping empty and zero values here keeps the
  // rule for every choice built through this constructor, including those from fromJson().
  if (uuid && !uuid->empty()) this->uuid = std::move(uuid);
  if (id && *id != 0) this->id = id;
}

DisplayChoice DisplayChoice::fromJson(const JsonValue& object) {
  if (!object.is_object()) return {};
  std::optional<std::string> uuid;
  if (auto it = object.find("uuid"); it != object.end() && it->is_string()) {
    uuid = it->get<std::string>();
  }
  std::optional<DisplayId> id;
  if (auto wide = jsonInteger<std::int64_t>(object, "id")) {
    // A negative id such as -5 becomes 0, which the constructor then treats as no id.
    id = static_cast<DisplayId>(static_cast<std::uint64_t>(std::max<std::int64_t>(*wide, 0)));
  }
  return DisplayChoice(std::move(uuid), id);
}

namespace DisplayList {

Bytes message(std::vector<StreamDisplay> displays, DisplayId showing,
              const std::optional<std::string>& preferred, bool selectable) {
  displays = ordered(std::move(displays));
  bool listed = std::any_of(displays.begin(), displays.end(),
                            [&](const StreamDisplay& d) { return d.id == showing; });
  JsonValue list = JsonValue::array();
  for (const auto& display : displays) list.push_back(display.json());
  JsonValue body = JsonValue::object();
  body["displays"] = std::move(list);
  body["showing"] = listed ? showing : 0;
  body["preferred"] = preferred.value_or("");
  body["selectable"] = selectable;
  return jsonSortedData(body);
}

std::vector<StreamDisplay> ordered(std::vector<StreamDisplay> displays) {
  std::stable_sort(displays.begin(), displays.end(),
                   [](const StreamDisplay& a, const StreamDisplay& b) {
                     // Each key decides only when the ones before it are equal, so two mirrored
                     // displays at the same origin are ordered by id.
                     if (a.frame.minX() != b.frame.minX()) return a.frame.minX() < b.frame.minX();
                     if (a.frame.minY() != b.frame.minY()) return a.frame.minY() < b.frame.minY();
                     return a.id < b.id;
                   });
  return displays;
}

std::optional<DisplayId> resolve(const DisplayChoice& choice,
                                 const std::vector<std::pair<DisplayId, std::string>>& among) {
  // When both fields are set the id is not looked at, even if no UUID matches.
  if (choice.uuid) {
    for (const auto& [id, uuid] : among) {
      if (uuid == *choice.uuid) return id;
    }
    return std::nullopt;
  }
  if (choice.id) {
    for (const auto& entry : among) {
      if (entry.first == *choice.id) return entry.first;
    }
  }
  return std::nullopt;
}

std::optional<DisplayId> displayFor(const Rect& rect,
                                    const std::vector<std::pair<DisplayId, Rect>>& among) {
  if (among.empty()) return std::nullopt;
  double bestArea = 0;
  std::optional<DisplayId> best;
  for (const auto& [id, frame] : among) {
    double area = frame.intersectionArea(rect);
    // Starting from zero with a strict comparison means that a frame which only touches the
    // rectangle does not count, and that the earlier display wins when areas are equal.
    if (area > bestArea) {
      bestArea = area;
      best = id;
    }
  }
  if (best) return best;
  if (among.size() == 1) return among.front().first;
  double cx = rect.midX(), cy = rect.midY();
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const auto& [id, frame] : among) {
    // The gap between the centre and the frame along one axis, zero when the centre lies within
    // it. For a frame from 0 to 1920 and a centre at 2000 it is max(-2000, 80, 0) = 80. Squared
    // distances are enough for comparing.
    double dx = std::max({frame.minX() - cx, cx - frame.maxX(), 0.0});
    double dy = std::max({frame.minY() - cy, cy - frame.maxY(), 0.0});
    double distance = dx * dx + dy * dy;
    // The first display is taken whatever its distance, so a result exists even if no distance
    // compares as smaller than infinity.
    if (!best || distance < bestDistance) {
      bestDistance = distance;
      best = id;
    }
  }
  return best;
}

}  // namespace DisplayList
}  // namespace tessaranth
