// The capture's crop and colour conversion (libyuv's scaler and our BT.709 converter, through the
// RegionCropper) against libswscale doing the same in one call, as the capture did before, on the
// same 1920x1080 BGRX frames into the same reused NV12 buffers: the whole screen at its own size,
// as a full-screen stream converts it, a 1280x720 region zoomed to 1920x1080, and the whole
// screen scaled down to 1280x720.
// Prints "ratio crop-vs-swscale <ours ÷ libswscale in frames per second>", and
// "ratio crop-zoom-vs-swscale" and "ratio crop-down-vs-swscale" for the other two (above 1: ours
// is faster). Ours runs in bands on the cropper's threads; libswscale as the capture called it.
// Then "latency crop-large <median ms> <p95 ms>": the self-test's crop, a 4112x2658 screen into
// the Fold's 2978x1924 picture, the whole screen and a region zoomed 4x in turn; the goal is
// a median below 4 ms.
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "report.h"
#include "selftest/region_self_test.h"
#include "stream/region_cropper.h"

namespace tessaranth::bench {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 120;

// A few screens' worth of varied pixels: gradients, text-like stripes, flat areas.
std::vector<std::vector<std::uint8_t>> makeScreens() {
  std::vector<std::vector<std::uint8_t>> screens;
  for (int s = 0; s < 4; ++s) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
        const bool flat = (x / 240 + y / 135 + s) % 3 == 0;
        p[0] = flat ? 0x30 : static_cast<std::uint8_t>(x * 3 + s * 17);
        p[1] = flat ? 0x60 : static_cast<std::uint8_t>(y * 5 + (x / 7) * 11);
        p[2] = flat ? 0x90 : static_cast<std::uint8_t>((x ^ y) + s * 29);
        p[3] = 0;
      }
    }
    screens.push_back(std::move(pixels));
  }
  return screens;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct OutputSize {
  int width, height;
};

double ours(const std::vector<std::vector<std::uint8_t>>& screens, const Rect& source,
            OutputSize out) {
  RegionCropper cropper;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    auto& screen = screens[i % screens.size()];
    BgrxView view{const_cast<std::uint8_t*>(screen.data()), kWidth * 4, kWidth, kHeight};
    if (!cropper.crop(view, source, out.width, out.height)) std::exit(1);
  }
  return kFrames / seconds(std::chrono::steady_clock::now() - start);
}

// libswscale as the capture used it: one cached context, BT.709 video range, point sampling at
// the same size and bilinear otherwise.
double reference(const std::vector<std::vector<std::uint8_t>>& screens, const Rect& source,
                 OutputSize out) {
  const RegionPlanner::PixelCrop mapped = RegionPlanner::pixelCrop(source, kWidth, kHeight);
  const int cx = static_cast<int>(mapped.crop.x), cy = static_cast<int>(mapped.crop.y);
  const int cw = static_cast<int>(mapped.crop.width), ch = static_cast<int>(mapped.crop.height);
  PixelBufferPool pool(PixelFormat::nv12, out.width, out.height, 6);
  SwsContext* context = nullptr;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    auto& screen = screens[i % screens.size()];
    auto picture = pool.acquire();
    const bool sameSize = cw == out.width && ch == out.height;
    context = sws_getCachedContext(context, cw, ch, AV_PIX_FMT_BGR0, out.width, out.height,
                                   AV_PIX_FMT_NV12, sameSize ? SWS_POINT : SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* planes[1] = {screen.data() +
                                     (static_cast<std::size_t>(cy) * kWidth + cx) * 4};
    const int strides[1] = {kWidth * 4};
    std::uint8_t* outPlanes[2] = {picture->plane(0), picture->plane(1)};
    const int outStrides[2] = {picture->stride(0), picture->stride(1)};
    if (sws_scale(context, planes, strides, 0, ch, outPlanes, outStrides) <= 0) std::exit(1);
  }
  const double rate = kFrames / seconds(std::chrono::steady_clock::now() - start);
  sws_freeContext(context);
  return rate;
}

void compare(const char* name, const std::vector<std::vector<std::uint8_t>>& screens,
             const Rect& source, OutputSize out = {kWidth, kHeight}) {
  ours(screens, source, out);
  reference(screens, source, out);
  std::vector<double> ourRates, referenceRates;
  for (int round = 0; round < 5; ++round) {
    referenceRates.push_back(reference(screens, source, out));
    ourRates.push_back(ours(screens, source, out));
  }
  std::fprintf(stderr, "%s: ours %.1f fps, libswscale %.1f fps\n", name, median(ourRates),
               median(referenceRates));
  std::printf("ratio %s %.3f\n", name, median(ourRates) / median(referenceRates));
  std::fflush(stdout);
}

// The self-test's timing on a 4112x2658 screen: 30 crops into the Fold's picture, alternating
// the whole screen and the zoomed region, the first two left out; 10 rounds of them.
void cropLarge() {
  constexpr Size kScreen{4112, 2658};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kScreen.width) * kScreen.height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  const BgrxView view{pixels.data(), static_cast<int>(kScreen.width) * 4,
                      static_cast<int>(kScreen.width), static_cast<int>(kScreen.height)};
  const Size picture = RegionSelfTest::sized(1925.0 / 2658, kScreen);
  const Rect zoomed = RegionPlanner::source(kScreen, picture, RegionSelfTest::foldView(4, 0.5, 0.5),
                                            std::nullopt, {});
  RegionCropper cropper;
  std::vector<double> millis;
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 30; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!cropper.crop(view, i % 2 == 0 ? Rect::unit() : zoomed, static_cast<int>(picture.width),
                        static_cast<int>(picture.height)))
        std::exit(1);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (i >= 2) millis.push_back(ms);
    }
  }
  const auto pixelCrop = RegionPlanner::pixelCrop(zoomed, view.width, view.height);
  std::fprintf(stderr, "crop-large: zoomed region %gx%g pixels\n", pixelCrop.crop.width,
               pixelCrop.crop.height);
  printLatency("crop-large", millis);
}

}  // namespace
}  // namespace tessaranth::bench

int main() {
  using namespace tessaranth;
  using namespace tessaranth::bench;
  const auto screens = makeScreens();
  compare("crop-vs-swscale", screens, Rect::unit());
  compare("crop-zoom-vs-swscale", screens, Rect{1.0 / 6, 1.0 / 6, 2.0 / 3, 2.0 / 3});
  compare("crop-down-vs-swscale", screens, Rect::unit(), OutputSize{1280, 720});
  cropLarge();
}
