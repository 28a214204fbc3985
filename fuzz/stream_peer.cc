// What a streaming peer sends about its view, settings and display choice, and the name a
// monitor reports in its EDID: the same bytes go to every reader. Nothing crashes; a VIEW_REGION
// that reads is sane and writes back to itself; settings stay within their ranges; a display
// choice never holds an empty UUID or a zero id; a monitor name is at most 13 bytes.

#include <cmath>

#include "platform/displays_edid.h"
#include "stream/display_list.h"
#include "stream/peer_json.h"
#include "stream/stream_controls.h"
#include "stream/stream_settings.h"
#include "stream/view_request.h"
#include "support/fuzz_check.h"

using namespace tessaranth;

namespace {

void checkSettings(const StreamSettings& settings) {
  FUZZ_CHECK(settings.zoom >= 1 && settings.zoom <= 3);
  FUZZ_CHECK(settings.fps >= 15 && settings.fps <= 120);
  FUZZ_CHECK(settings.uiScale >= 1.0 && settings.uiScale <= 3.0);
}

void checkChoice(const DisplayChoice& choice) {
  FUZZ_CHECK(!choice.uuid || !choice.uuid->empty());
  FUZZ_CHECK(!choice.id || *choice.id != 0);
}

void checkView(const std::optional<ViewRequest>& view) {
  if (!view) return;
  FUZZ_CHECK(view->isSane());
  FUZZ_CHECK(view->pixelWidth >= 16 && view->pixelWidth <= 16384);
  FUZZ_CHECK(view->pixelHeight >= 16 && view->pixelHeight <= 16384);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);

  // VIEW_REGION: what reads is sane and its payload reads back as the same request.
  const auto view = ViewRequest::fromPayload(bytes);
  checkView(view);
  if (view) {
    const Bytes written = view->payload();
    FUZZ_CHECK(written.size() == ViewRequest::kPayloadSize);
    const auto again = ViewRequest::fromPayload(written);
    FUZZ_CHECK(again && *again == *view);
  }

  // The JSON payloads: the "view" object, settings, client information and DISPLAY_SELECT.
  const JsonValue json = peerJson(bytes);
  FUZZ_CHECK(json.is_object());
  checkView(ViewRequest::fromJson(&json));
  if (auto it = json.find("view"); it != json.end()) checkView(ViewRequest::fromJson(&*it));

  StreamSettings settings;
  settings.merge(json);
  checkSettings(settings);
  StreamSettings twice = settings;
  twice.merge(json);
  FUZZ_CHECK(twice == settings);  // merging is idempotent

  StreamControls controls;
  controls.configure(json);
  checkSettings(controls.settings());
  checkView(controls.view());
  checkChoice(controls.choice());
  FUZZ_CHECK(controls.maxDecodePixels() > 0);
  if (const auto& viewport = controls.viewport()) {
    FUZZ_CHECK(viewport->width >= StreamControls::kMinViewportSide &&
               viewport->width <= Viewport::kMaxSide);
    FUZZ_CHECK(viewport->height >= StreamControls::kMinViewportSide &&
               viewport->height <= Viewport::kMaxSide);
    FUZZ_CHECK(viewport->dpi >= Viewport::kMinDpi && viewport->dpi <= Viewport::kMaxDpi);
  }
  const auto effect = controls.updateSettings(json);
  checkSettings(controls.settings());
  // The same settings again change nothing.
  FUZZ_CHECK(controls.updateSettings(json) == StreamControls::Effect{});
  (void)effect;

  const DisplayChoice choice = DisplayChoice::fromJson(json);
  checkChoice(choice);
  controls.select(choice);
  checkChoice(controls.choice());

  // EDID: the name descriptor holds at most 13 bytes.
  const std::string name = edidMonitorName(std::span<const std::uint8_t>(data, size));
  FUZZ_CHECK(name.size() <= 13);
  FUZZ_CHECK(name.empty() || name.back() != ' ');
  return 0;
}
