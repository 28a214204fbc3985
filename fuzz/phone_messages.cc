// What the phone sends about its screen: a video configuration or frame reads, or fails with the
// errors it names; whatever reads writes back to an equal value; any state JSON reads, and the
// shape and layout of any display description it carries stay finite in every view size.

#include <cmath>
#include <cstdint>

#include "phone/phone_frame_layout.h"
#include "phone/phone_geometry.h"
#include "phone/phone_msg.h"
#include "support/fuzz_check.h"
#include "wire/json.h"
#include "wire/wire_error.h"

using namespace tessaranth;

namespace {

bool finite(double value) { return std::isfinite(value); }
bool finite(const Point& point) { return finite(point.x) && finite(point.y); }
bool finite(const Rect& rect) {
  return finite(rect.x) && finite(rect.y) && finite(rect.width) && finite(rect.height);
}

void checkShape(const PhoneShape& shape) {
  FUZZ_CHECK(finite(shape.aspect) && shape.aspect > 0);
  FUZZ_CHECK(finite(shape.bezel));
  for (double corner : shape.corners) FUZZ_CHECK(finite(corner));
  for (const auto& cutout : shape.cutouts) {
    FUZZ_CHECK(finite(cutout.rect));
    if (cutout.outline) {
      for (const auto& point : *cutout.outline) FUZZ_CHECK(finite(point));
    }
  }
  if (shape.hinge) FUZZ_CHECK(finite(shape.hinge->position) && finite(shape.hinge->thickness));

  const Rect bounds[] = {
      {0, 0, 0, 0}, {0, 0, 4000, 4000}, {0, 0, 1, 4000}, {0, 0, 4000, 1}, {0, 0, 333, 719}};
  for (const Rect& area : bounds) {
    for (double scale : {1.0, 2.0, 3.0}) {
      PhoneFrameLayout layout(area, shape, scale);
      FUZZ_CHECK(finite(layout.screen) && finite(layout.bezel));
      for (std::size_t i = 0; i < 4; ++i) {
        FUZZ_CHECK(finite(layout.screenRadii[i]) && finite(layout.outerRadii[i]));
      }
      if (layout.hinge) FUZZ_CHECK(finite(*layout.hinge));
      for (const auto& element : layout.cutoutPath().elements) {
        FUZZ_CHECK(finite(element.point) && finite(element.centre) && finite(element.radius));
      }
      for (const auto& element :
           PhoneFrameLayout::roundedRect(layout.screen,
                                         {layout.screenRadii.begin(), layout.screenRadii.end()})
               .elements) {
        FUZZ_CHECK(finite(element.point) && finite(element.centre));
      }
    }
  }
}

void checkConfig(ByteView payload) {
  try {
    const PhoneVideoConfig config = PhoneVideoConfig::read(payload);
    FUZZ_CHECK(config.width >= 1 && config.width <= 16384);
    FUZZ_CHECK(config.height >= 1 && config.height <= 16384);
    const Bytes written = config.encoded();
    FUZZ_CHECK(written.size() == payload.size());
    FUZZ_CHECK(PhoneVideoConfig::read(written) == config);
    checkShape(*PhoneShapePicker::pick(std::nullopt, &config));
  } catch (const WireError& error) {
    FUZZ_CHECK(error.kind() == WireError::Kind::truncated ||
               error == WireError::badMessage("phone codec") ||
               error == WireError::badMessage("phone size"));
  }
}

void checkFrame(ByteView payload) {
  try {
    const PhoneVideoFrame frame = PhoneVideoFrame::read(payload);
    FUZZ_CHECK(frame.data.data() == payload.data() + 13);
    const Bytes written = frame.encoded();
    const PhoneVideoFrame again = PhoneVideoFrame::read(written);
    FUZZ_CHECK(again.id == frame.id && again.isKey == frame.isKey &&
               again.ptsMicros == frame.ptsMicros);
    FUZZ_CHECK(Bytes(again.data.begin(), again.data.end()) ==
               Bytes(frame.data.begin(), frame.data.end()));
  } catch (const WireError& error) {
    FUZZ_CHECK(error.kind() == WireError::Kind::truncated && payload.size() < 13);
  }
}

void checkState(ByteView payload) {
  const JsonValue object = jsonObject(payload);
  const PhoneState state = PhoneState::fromJson(object);
  FUZZ_CHECK(PhoneState::fromJson(object) == state);
  FUZZ_CHECK(state.lockKnown || !state.locked);
  if (!state.display) return;
  const PhoneGeometry& display = *state.display;
  FUZZ_CHECK(display.cutouts.size() <= 8 && display.cutoutPaths.size() <= 8);
  for (const auto& outline : display.cutoutPaths) {
    FUZZ_CHECK(outline.size() >= 3 && outline.size() <= 512);
  }
  const PhoneShape shape(display);
  checkShape(shape);
  checkShape(shape.interpolated(PhoneShape::initial(), 0.3));
  checkShape(PhoneShape::initial().interpolated(shape, 0.7));
}

void checkUnlockResult(ByteView payload) {
  const PhoneUnlockResult result = phoneUnlockResultFromPayload(payload);
  FUZZ_CHECK(!phoneUnlockResultName(result).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView payload(data, size);
  checkConfig(payload);
  checkFrame(payload);
  checkState(payload);
  checkUnlockResult(payload);
  return 0;
}
