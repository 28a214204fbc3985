#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stream/display_mode.h"
#include "wire/json.h"

namespace tessaranth {

// What a streaming peer wants to see: display mode, detail preset, zoom, frame rate, codec, sound,
// video, interface scale, path and focus following. Peers send only what changed; merge() overlays
// such an object key by key. A plain value owned by the pipeline on the session's queue.
struct StreamSettings {
  enum class Resolution { automatic, ultra, high, balanced };

  DisplayMode displayMode = DisplayMode::mirror;
  Resolution resolution = Resolution::automatic;
  int zoom = 1;
  int fps = 60;
  std::string codec = "auto";
  bool audio = false;
  bool video = true;
  double uiScale = 2.0;
  std::string path = "direct";
  bool follow = false;

  // Overlays a settings object. A key whose value has another JSON type, a name that is not
  // listed, a fraction for an integer field or an integer too large for 64 bits leaves its field
  // as it was; integers and the scale are clamped into range. Anything but an object changes
  // nothing.
  void merge(const JsonValue& object);

  // `path` is "relay": the peer reaches us through the relay even over a direct transport.
  bool relayPath() const { return path == "relay"; }

  bool operator==(const StreamSettings&) const = default;
};

std::string_view rawValue(StreamSettings::Resolution resolution);
// Exactly "auto", "ultra", "high" or "balanced".
std::optional<StreamSettings::Resolution> resolutionFrom(std::string_view raw);

// A JSON number with an integral value that fits a 64-bit signed integer (30 and 30.0 alike);
// nothing for fractions, larger numbers, Booleans and every other type.
std::optional<std::int64_t> exactInteger(const JsonValue& value);

}  // namespace tessaranth
