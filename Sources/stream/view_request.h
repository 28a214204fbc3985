#pragma once

#include <cstdint>
#include <optional>

#include "stream/geometry.h"
#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// The view of a zooming peer: which part of the streamed display it shows (normalised, origin
// top left) and at how many of its own pixels. Arrives as VIEW_REGION (27 bytes) or as the
// "view" object of the client information; both readers apply the same sanity test, so the
// region planner never sees a rectangle far outside the display or an absurd pixel size.
// A plain value; any thread.
struct ViewRequest {
  Rect rect;
  int pixelWidth = 0;
  int pixelHeight = 0;
  bool moving = false;
  std::uint16_t seq = 0;

  static constexpr std::size_t kPayloadSize = 27;

  // The VIEW_REGION payload (the bytes after the type byte).
  Bytes payload() const;
  // Nothing for fewer than 24 bytes or a request that fails the sanity test. The flags byte and
  // the sequence number are optional; bytes after the 27th are ignored.
  static std::optional<ViewRequest> fromPayload(ByteView payload);
  // The "view" object: "x", "y", "w", "h" (numbers) and "pw", "ph" (numbers, fraction dropped),
  // all required. Nothing for a value that is not an object, a missing or non-number key, or a
  // request that fails the sanity test.
  static std::optional<ViewRequest> fromJson(const JsonValue* object);

  // Finite rectangle with both sides above 0.001, at most half a display past each edge, and
  // pixel sizes of 16 to 16384.
  bool isSane() const;

  bool operator==(const ViewRequest& other) const {
    return rect.sameArea(other.rect) && pixelWidth == other.pixelWidth &&
           pixelHeight == other.pixelHeight && moving == other.moving && seq == other.seq;
  }
};

}  // namespace tessaranth
