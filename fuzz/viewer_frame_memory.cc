// A viewer window's frame as the user defaults file keeps it: any bytes give a frame or none
// without harm, and a frame is always four finite numbers of at least the least window size
// whose centre lies on one of the screens.

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/fuzz_check.h"
#include "viewerwindow/viewer_frames.h"
#include "wire/json.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<Rect> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const std::optional<JsonValue> stored = parseJson(ByteView(data, size));
  if (const auto frame = ViewerFrames::remembered(stored, screens)) {
    FUZZ_CHECK(std::isfinite(frame->x) && std::isfinite(frame->y));
    FUZZ_CHECK(frame->width >= ViewerFrames::kMinWidth &&
               frame->height >= ViewerFrames::kMinHeight);
    bool onScreen = false;
    for (const Rect& screen : screens) {
      onScreen = onScreen || (frame->midX() >= screen.minX() && frame->midX() < screen.maxX() &&
                              frame->midY() >= screen.minY() && frame->midY() < screen.maxY());
    }
    FUZZ_CHECK(onScreen);
  }
  return 0;
}
