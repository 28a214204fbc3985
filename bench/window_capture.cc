// Window pictures, on the private X server of `make bench` (no window manager needed): a
// 1440x900 window with a busy picture, as a window list's thumbnail or a window stream takes it.
// Prints, in one run:
//   ratio pixelhash-vs-memcpy <PixelHash.of ÷ memcpy, bytes per second, on an 8 MiB buffer>
//   latency window-picture <median> <p95>  (grab, scale to 560x350, hash and JPEG)
//   latency window-grab <median> <p95>     (the grab alone)
//   latency jpeg-560x350 <median> <p95>    (libturbojpeg alone, on the same scaled pixels)
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/jpeg_encoder.h"
#include "platform/x_window_capture.h"
#include "report.h"
#include "stream/pixel_hash.h"
#include "support/test_display.h"

namespace tessaranth::bench {
namespace {

constexpr int kWidth = 1440;
constexpr int kHeight = 900;
constexpr int kPictureWidth = 560;
constexpr int kPictureHeight = 350;
constexpr int kRuns = 200;

double millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "window_capture bench: %s\n", what);
  std::exit(1);
}

// A window of this process whose background is a busy picture: a title bar, a side bar and rows
// of text-like marks on white. The server paints it from the background pixmap whenever it has
// to, redirected or not.
class BusyWindow {
 public:
  explicit BusyWindow(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) fail("cannot open the display");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    if (screen->root_depth != 24) fail("the display is not 24 bits deep");
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen->root_depth, pixmap, screen->root, kWidth, kHeight);
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, pixmap, 0, nullptr);
    const std::vector<std::uint8_t> pixels = picture();
    // In bands that stay under the core protocol's request size.
    const int rows = 32;
    for (int y = 0; y < kHeight; y += rows) {
      const int height = std::min(rows, kHeight - y);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, kWidth, height, 0,
                    static_cast<std::int16_t>(y), 0, 24,
                    static_cast<std::uint32_t>(kWidth * height * 4),
                    pixels.data() + static_cast<std::size_t>(y) * kWidth * 4);
    }
    window_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {pixmap};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP,
                      values);
    xcb_map_window(c_, window_);
    xcb_free_gc(c_, gc);
    xcb_free_pixmap(c_, pixmap);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~BusyWindow() { xcb_disconnect(c_); }
  BusyWindow(const BusyWindow&) = delete;
  BusyWindow& operator=(const BusyWindow&) = delete;

  std::uint32_t window() const { return window_; }

 private:
  static std::vector<std::uint8_t> picture() {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return seed >> 16;
    };
    for (int y = 0; y < kHeight; ++y) {
      // Words: runs of dark marks on the rows of each 18-pixel text line.
      bool ink = false;
      int run = 0;
      for (int x = 0; x < kWidth; ++x) {
        std::uint32_t rgb = 0xffffff;
        if (y < 40) {
          rgb = 0xe8e8ec - static_cast<std::uint32_t>(y) * 0x010101;
        } else if (x < 220) {
          rgb = ((y / 28) % 2) ? 0xf3f4f6 : 0xeceef2;
        } else if ((y - 40) % 18 >= 4 && (y - 40) % 18 < 14) {
          if (run-- <= 0) {
            ink = !ink;
            run = ink ? 2 + next() % 40 : 4 + next() % 6;
          }
          if (ink && next() % 3 != 0) rgb = (y / 200) % 2 ? 0x1a1a2e : 0x2255aa;
        }
        std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
        p[0] = rgb & 0xff;
        p[1] = (rgb >> 8) & 0xff;
        p[2] = (rgb >> 16) & 0xff;
        p[3] = 0;
      }
    }
    return pixels;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
};

void hashAgainstMemcpy() {
  constexpr std::size_t kBytes = 8u << 20;
  std::vector<std::uint8_t> source(kBytes);
  for (std::size_t i = 0; i < kBytes; ++i)
    source[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  std::vector<std::uint8_t> copy(kBytes);
  volatile std::uint64_t sink = 0;
  constexpr int kPasses = 8;
  auto rate = [&](auto&& pass) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPasses; ++i) pass();
    return kPasses * static_cast<double>(kBytes) /
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  compareRates(
      "pixelhash-vs-memcpy", "PixelHash", "memcpy",
      [&](bool) { return rate([&] { sink = sink + PixelHash::of(source); }); },
      [&](bool) {
        return rate([&] {
          std::memcpy(copy.data(), source.data(), kBytes);
          sink = sink + copy[kBytes / 2];
        });
      },
      5);
}

}  // namespace
}  // namespace tessaranth::bench

int main() {
  using namespace tessaranth;
  using namespace tessaranth::bench;
  hashAgainstMemcpy();

  const std::string display = test::testDisplay();
  BusyWindow busy(display);
  XWindowCapture capture(display);
  JpegEncoder encoder;
  volatile std::uint64_t sink = 0;

  // Warm-up: the redirection, the shared memory, the pools and the encoder's buffer.
  std::shared_ptr<const PixelBuffer> scaled;
  for (int i = 0; i < 5; ++i) {
    auto result = capture.capture(busy.window(), kPictureWidth, kPictureHeight);
    if (auto* error = std::get_if<WindowCaptureError>(&result)) fail(error->reason.c_str());
    scaled = std::get<std::shared_ptr<const PixelBuffer>>(std::move(result));
    if (scaled->width() != kPictureWidth || scaled->height() != kPictureHeight)
      fail("the picture is not 560x350");
    if (!encoder.jpeg(*scaled, 0.7)) fail("the JPEG failed");
  }
  std::size_t jpegBytes = 0;

  std::vector<double> picture, grab, jpeg;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto result = capture.capture(busy.window(), kPictureWidth, kPictureHeight);
    if (!std::holds_alternative<std::shared_ptr<const PixelBuffer>>(result)) fail("capture failed");
    auto image = std::get<std::shared_ptr<const PixelBuffer>>(std::move(result));
    sink = sink + PixelHash::hash(*image);
    auto bytes = encoder.jpeg(*image, 0.7);
    if (!bytes) fail("the JPEG failed");
    picture.push_back(millis(std::chrono::steady_clock::now() - start));
    jpegBytes = bytes->size();
    image.reset();

    start = std::chrono::steady_clock::now();
    auto native = capture.grab(busy.window());
    if (!std::holds_alternative<BgrxView>(native)) fail("grab failed");
    sink = sink + std::get<BgrxView>(native).data[0];
    grab.push_back(millis(std::chrono::steady_clock::now() - start));

    start = std::chrono::steady_clock::now();
    if (!encoder.jpeg(*scaled, 0.7)) fail("the JPEG failed");
    jpeg.push_back(millis(std::chrono::steady_clock::now() - start));
  }
  std::fprintf(stderr, "window_capture: a 560x350 JPEG of the busy window is %zu bytes\n",
               jpegBytes);
  printLatency("window-picture", picture);
  printLatency("window-grab", grab);
  printLatency("jpeg-560x350", jpeg);
}
