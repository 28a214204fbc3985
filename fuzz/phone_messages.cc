// What the phone sends about its screen: a video configuration or frame reads, or fails with the
// errors it names; whatever reads writes back to an equal value; any state JSON reads, and the
// shape and layout of any display description it carries stay finite in every view size.
// The video's Annex B bytes: the scans keep every unit inside the data and every form they make
// consistent with the units; parameter sets found in the bytes (or in a configuration) that
// make a format feed a decoder with the rest, and whatever picture comes out converts to the
// screen.

extern "C" {
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdint>

#include "phone/phone_frame_layout.h"
#include "phone/phone_geometry.h"
#include "phone/phone_msg.h"
#include "platform/frame_scaler.h"
#include "platform/video_decoder.h"
#include "stream/annex_b.h"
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

void checkAnnexB(ByteView data, bool hevc) {
  const auto units = AnnexB::units(data);
  std::size_t previous = 0;
  for (const auto& unit : units) {
    FUZZ_CHECK(unit.start >= previous + 3 && unit.start < unit.end && unit.end <= data.size());
    FUZZ_CHECK(data[unit.end - 1] != 0);
    FUZZ_CHECK(data[unit.start - 1] == 1 && data[unit.start - 2] == 0 && data[unit.start - 3] == 0);
    previous = unit.end;
  }
  // The length-prefixed form reads back as units, none of them a set or a delimiter.
  const Bytes prefixed = AnnexB::lengthPrefixed(data, hevc);
  std::size_t at = 0, kept = 0;
  while (at < prefixed.size()) {
    FUZZ_CHECK(at + 4 <= prefixed.size());
    const std::size_t length = std::size_t{prefixed[at]} << 24 |
                               std::size_t{prefixed[at + 1]} << 16 |
                               std::size_t{prefixed[at + 2]} << 8 | prefixed[at + 3];
    FUZZ_CHECK(length > 0 && at + 4 + length <= prefixed.size());
    const std::uint8_t header = prefixed[at + 4];
    FUZZ_CHECK(hevc ? (header & 0x78) != 0x40 : (header & 0x1F) < 7 || (header & 0x1F) > 9);
    at += 4 + length;
    ++kept;
  }
  FUZZ_CHECK(kept <= units.size());
  // One set per type, in ascending type order.
  int lastType = -1;
  for (const Bytes& set : AnnexB::parameterSets(data, hevc)) {
    FUZZ_CHECK(!set.empty());
    const int type = hevc ? (set[0] >> 1) & 0x3F : set[0] & 0x1F;
    FUZZ_CHECK(hevc ? type >= 32 && type <= 34 : type == 7 || type == 8);
    FUZZ_CHECK(type > lastType);
    lastType = type;
  }
}

// Feeds the units of `data` to a decoder of `format` as one key frame, then as a frame that is
// not one; any picture converts to a small screen picture.
void feedDecoder(const VideoFormat& format, ByteView data) {
  VideoDecoder::Options options;
  // Small pictures keep the runs fast; the limit itself is the same code at any size.
  options.maxPixels = 1 << 20;
  options.sliceThreads = 1;
  auto opened = VideoDecoder::open(format, options);
  auto* decoder = std::get_if<std::unique_ptr<VideoDecoder>>(&opened);
  if (!decoder) {
    FUZZ_CHECK(std::get<VideoDecoder::Error>(opened).code < 0);
    return;
  }
  const bool hevc = format.codec == CompressionCodec::hevc;
  FrameScaler scaler;
  ScreenPicture picture;
  for (bool key : {true, false}) {
    auto sample = AnnexB::sample(AnnexB::lengthPrefixed(data, hevc), format, 1000, key);
    if (!sample) return;
    auto result = (*decoder)->decode(*sample);
    if (auto* frame = std::get_if<DecodedFrame>(&result)) {
      FUZZ_CHECK(static_cast<std::int64_t>(frame->width()) * frame->height() <= options.maxPixels);
      FUZZ_CHECK(scaler.toScreen(*frame, 33, 17, picture));
      FUZZ_CHECK(picture.width == 33 && picture.height == 17);
    } else if (auto* error = std::get_if<VideoDecoder::Error>(&result)) {
      FUZZ_CHECK(error->code < 0 && !error->text.empty());
    }
  }
}

void checkVideo(ByteView payload) {
  for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
    const bool hevc = codec == VideoCodec::hevc;
    checkAnnexB(payload, hevc);
    // An access unit that carries its own sets, as a key frame does.
    if (auto format = AnnexB::format(codec, AnnexB::parameterSets(payload, hevc))) {
      feedDecoder(*format, payload);
    }
  }
  // A configuration's sets, then the same bytes as the stream.
  try {
    const PhoneVideoConfig config = PhoneVideoConfig::read(payload);
    const bool hevc = config.codec == VideoCodec::hevc;
    if (auto format =
            AnnexB::format(config.codec, AnnexB::parameterSets(config.parameterSets, hevc))) {
      feedDecoder(*format, config.parameterSets);
    }
  } catch (const WireError&) {
  }
}

void checkUnlockResult(ByteView payload) {
  const PhoneUnlockResult result = phoneUnlockResultFromPayload(payload);
  FUZZ_CHECK(!phoneUnlockResultName(result).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libavcodec describes every broken unit on standard error; thousands of runs need none.
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  const ByteView payload(data, size);
  checkConfig(payload);
  checkFrame(payload);
  checkState(payload);
  checkUnlockResult(payload);
  checkVideo(payload);
  return 0;
}
