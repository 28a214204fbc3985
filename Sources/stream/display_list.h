#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/monitor.h"
#include "stream/geometry.h"
#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// One display as a peer sees it in the DISPLAYS list. Frames are root-window coordinates, which on
// X11 are both points and pixels (origin at the top-left of the screen, y down).
struct StreamDisplay {
  DisplayId id = 0;
  std::string uuid;  // the identity rule of display_identity.h; empty when unknown
  std::string name;
  Rect frame;
  int pixelWidth = 0;
  int pixelHeight = 0;
  bool main = false;
  bool builtin = false;

  // The eleven-key display object of the DISPLAYS message.
  JsonValue json() const;
  bool operator==(const StreamDisplay&) const = default;
};

// The display a peer picked. Never holds an empty UUID or a zero id; the empty choice means the
// main display.
struct DisplayChoice {
  std::optional<std::string> uuid;
  std::optional<DisplayId> id;

  DisplayChoice() = default;
  DisplayChoice(std::optional<std::string> uuid, std::optional<DisplayId> id);

  // A DISPLAY_SELECT object: "uuid" when a string, "id" when a number (fraction dropped, negative
  // as 0, low 32 bits). Anything but an object is the empty choice.
  static DisplayChoice fromJson(const JsonValue& object);

  bool empty() const { return !uuid && !id; }
  bool operator==(const DisplayChoice&) const = default;
};

// What a peer learns of the displays and how its choice is read: the DISPLAYS body, the display
// order, resolving a choice, and which display a rectangle lies on. Pure functions; any thread.
namespace DisplayList {

// The DISPLAYS body: sorted keys, compact, no version key, "preferred" as "" when absent.
// "showing" is 0 when `showing` is not in the list.
Bytes message(std::vector<StreamDisplay> displays, DisplayId showing,
              const std::optional<std::string>& preferred, bool selectable);

// Left to right by minimum x, then top first by minimum y, then by id; stable.
std::vector<StreamDisplay> ordered(std::vector<StreamDisplay> displays);

// A UUID choice only ever matches by UUID, so an unplugged display never resolves to another one
// that inherited its id; an id-only choice matches by id; the empty choice resolves to nothing.
std::optional<DisplayId> resolve(const DisplayChoice& choice,
                                 const std::vector<std::pair<DisplayId, std::string>>& among);

// The display holding the larger part of `rect`; else the only display; else the one nearest to
// the rectangle's centre (earliest on ties); nothing without displays.
std::optional<DisplayId> displayFor(const Rect& rect,
                                    const std::vector<std::pair<DisplayId, Rect>>& among);

}  // namespace DisplayList
}  // namespace tessaranth
