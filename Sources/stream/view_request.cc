/*
 * Converts a peer's view request to and from its binary form and reads it from JSON. Both readers
 * fill a plain value and pass it through isSane() before returning it, so a limit changed there
 * applies to both. payload() does not run that test.
 */
#include "stream/view_request.h"

#include <cmath>

#include "wire/byte_reader.h"
#include "wire/byte_writer.h"
#include "wire/number.h"

namespace tessaranth {

Bytes ViewRequest::payload() const {
  // Four floats, two 4-byte sizes, one flags byte and a 2-byte number: 16 + 8 + 1 + 2 = 27.
  ByteWriter writer(kPayloadSize);
  // The rectangle as it was read, a negative side included, so a request goes back out as the
  // same bytes.
  writer.f32(static_cast<float>(rect.x))
      .f32(static_cast<float>(rect.y))
      .f32(static_cast<float>(rect.width))
      .f32(static_cast<float>(rect.height))
      .u32(saturating<std::uint32_t>(pixelWidth))
      .u32(saturating<std::uint32_t>(pixelHeight))
      .u8(moving ? 1 : 0)
      .u16(seq);
  return std::move(writer).take();
}

std::optional<ViewRequest> ViewRequest::fromPayload(ByteView payload) {
  // The rectangle takes 16 bytes and the pixel sizes 8; what follows is optional.
  if (payload.size() < 24) return std::nullopt;
  ByteReader reader(payload);
  ViewRequest request;
  double x = reader.f32();
  double y = reader.f32();
  double w = reader.f32();
  double h = reader.f32();
  request.rect = {x, y, w, h};
  // Pixel sizes above 16384 fail the sanity test anyway; saturating keeps huge u32 values from
  // wrapping into a plausible int first.
  request.pixelWidth = saturating<int>(reader.u32());
  request.pixelHeight = saturating<int>(reader.u32());
  // Only the lowest bit counts. A payload of 25 or 26 bytes sets moving but leaves seq at 0.
  if (reader.remaining() >= 1) request.moving = (reader.u8() & 1) != 0;
  if (reader.remaining() >= 2) request.seq = reader.u16();
  if (!request.isSane()) return std::nullopt;
  return request;
}

std::optional<ViewRequest> ViewRequest::fromJson(const JsonValue* object) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = object->find(key);
    if (it == object->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  auto x = number("x"), y = number("y"), w = number("w"), h = number("h");
  auto pw = jsonInteger<int>(*object, "pw");
  auto ph = jsonInteger<int>(*object, "ph");
  if (!x || !y || !w || !h || !pw || !ph) return std::nullopt;
  ViewRequest request;
  request.rect = {*x, *y, *w, *h};
  request.pixelWidth = *pw;
  request.pixelHeight = *ph;
  if (!request.isSane()) return std::nullopt;
  // The JSON form has no motion flag or sequence number, so both keep their defaults.
  return request;
}

bool ViewRequest::isSane() const {
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) ||
      !std::isfinite(rect.height)) {
    return false;
  }
  if (!(rect.w() > 0.001 && rect.h() > 0.001)) return false;
  // The limits themselves are excluded. A view from x = 0.9 with width 0.5 ends at 1.4 and passes;
  // with width 0.7 it ends at 1.6 and fails.
  if (!(rect.minX() > -0.5 && rect.minY() > -0.5)) return false;
  if (!(rect.maxX() < 1.5 && rect.maxY() < 1.5)) return false;
  return pixelWidth >= 16 && pixelWidth <= 16384 && pixelHeight >= 16 && pixelHeight <= 16384;
}

}  // namespace tessaranth
