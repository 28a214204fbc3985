// The region group's cropper cases: crops of painted frames, and the crop's timing on this
// machine.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "selftest/label_text.h"
#include "selftest/region_self_test.h"

namespace tessaranth::RegionSelfTest {
namespace {

// The luma of the painted frames: 8 × 8 blocks stepping through ten levels from 16 to 196, each
// block row shifted by three blocks.
int level(int x, int y) { return 16 + 20 * ((x / 8 + 3 * (y / 8)) % 10); }

// The grey whose BT.709 video-range luma is `luma`: (luma - 16) × 255 / 219, rounded.
std::uint8_t grey(int luma) {
  return static_cast<std::uint8_t>(std::lround((luma - 16) * 255.0 / 219.0));
}

// A BGRX frame of the block pattern; nothing when it cannot be made.
std::unique_ptr<PixelBuffer> pattern(int width, int height) {
  std::unique_ptr<PixelBuffer> frame;
  try {
    frame = std::make_unique<PixelBuffer>(PixelFormat::bgrx, width, height);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = frame->plane(0) + static_cast<std::size_t>(y) * frame->stride(0);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t v = grey(level(x, y));
      std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
      pixel[0] = pixel[1] = pixel[2] = v;
      pixel[3] = 255;
    }
  }
  return frame;
}

BgrxView viewOf(PixelBuffer& frame) {
  return {frame.plane(0), frame.stride(0), frame.width(), frame.height()};
}

// FNV-1a over the frame's pixels, row by row (the rows' padding left out).
std::uint64_t hashOf(const PixelBuffer& frame) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (int y = 0; y < frame.height(); ++y) {
    const std::uint8_t* row = frame.plane(0) + static_cast<std::size_t>(y) * frame.stride(0);
    for (int i = 0; i < frame.width() * 4; ++i) hash = (hash ^ row[i]) * 0x100000001b3u;
  }
  return hash;
}

int luma(const PixelBuffer& picture, int x, int y) {
  return picture.plane(0)[static_cast<std::size_t>(y) * picture.stride(0) + x];
}

// Whether `picture`'s memory lies outside `frame`'s.
bool apart(const PixelBuffer& picture, const PixelBuffer& frame) {
  const std::uint8_t* begin = frame.plane(0);
  const std::uint8_t* end = begin + static_cast<std::size_t>(frame.stride(0)) * frame.height();
  for (int plane = 0; plane < picture.planeCount(); ++plane) {
    const std::uint8_t* first = picture.plane(plane);
    const std::uint8_t* last =
        first + static_cast<std::size_t>(picture.stride(plane)) * picture.planeHeight(plane);
    if (std::less<>()(first, end) && std::less<>()(begin, last)) return false;
  }
  return true;
}

std::string fixed2(double value) { return LabelText::fixed(value, 2); }

}  // namespace

Parts::Crop Parts::regionCropper() {
  auto cropper = std::make_shared<RegionCropper>();
  return [cropper](const BgrxView& native, const Rect& source, int width, int height) {
    return cropper->crop(native, source, width, height);
  };
}

void cropper(const Check& check, const ReportLines& lines, const Parts& parts) {
  const Parts::Crop crop = parts.cropper();
  const std::unique_ptr<PixelBuffer> small = pattern(400, 200);
  if (!small) return check(false, "regions: pattern");

  const std::uint64_t before = hashOf(*small);
  std::optional<RegionCropper::Result> cropped;
  try {
    cropped = crop(viewOf(*small), {0.2, 0.2, 0.4, 0.4}, 160, 80);
  } catch (...) {
  }
  check(cropped && cropped->picture && cropped->picture->width() == 160 &&
            cropped->picture->height() == 80,
        "regions: crop size");
  if (cropped && cropped->picture && cropped->picture->width() == 160 &&
      cropped->picture->height() == 80) {
    const PixelBuffer& out = *cropped->picture;
    // The output's luma against the frame's, 1:1 from pixel (80, 40), up to the first pair that
    // differs by more than 2; the label shows the first pair.
    const int points[3][2] = {{4, 4}, {36, 20}, {150, 70}};
    bool lands = true;
    for (const auto& point : points) {
      if (std::abs(luma(out, point[0], point[1]) - level(point[0] + 80, point[1] + 40)) > 2) {
        lands = false;
        break;
      }
    }
    check(lands, "regions: crop lands where asked (" + std::to_string(luma(out, 4, 4)) + " vs " +
                     std::to_string(level(84, 44)) + ")");
    check(cropped->extent == Rect{0.2, 0.2, 0.4, 0.4}, "regions: crop extent");
    // What the encoder gets is a picture of its own, of exactly the asked size.
    check(out.format() == PixelFormat::nv12 && apart(out, *small),
          "regions: no clean aperture left for the encoder");
  }
  check(hashOf(*small) == before, "regions: the capture is left as it was");

  std::optional<RegionCropper::Result> scaled;
  try {
    scaled = crop(viewOf(*small), Rect::unit(), 200, 100);
  } catch (...) {
  }
  if (!scaled || !scaled->picture) {
    check(false, "regions: scaled crop ran");
  } else {
    const PixelBuffer& out = *scaled->picture;
    check(out.width() == 200 && out.height() == 100 &&
              std::abs(luma(out, 2, 2) - level(4, 4)) <= 3 &&
              std::abs(luma(out, 42, 22) - level(84, 44)) <= 3,
          "regions: scaled crop");
  }
  cropped.reset();
  scaled.reset();

  // The timing: a full frame into the Fold's picture, the whole screen and a zoomed region in
  // turn; the first two crops are left out.
  const std::unique_ptr<PixelBuffer> large = pattern(4112, 2658);
  if (!large) return;
  constexpr Size kScreen{4112, 2658};
  const Size picture = sized(1925.0 / 2658, kScreen);
  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  const ViewRequest view = foldView(4, 0.5, 0.5);
  std::optional<Rect> zoomed;
  try {
    zoomed = parts.source(kScreen, picture, view, std::nullopt, {});
  } catch (...) {
  }
  std::vector<double> durations;
  for (int i = 0; i < 30; ++i) {
    const auto start = std::chrono::steady_clock::now();
    try {
      crop(viewOf(*large), i % 2 == 0 || !zoomed ? Rect::unit() : *zoomed, width, height);
    } catch (...) {
    }
    const auto end = std::chrono::steady_clock::now();
    durations.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  durations.erase(durations.begin(), durations.begin() + 2);
  std::sort(durations.begin(), durations.end());
  const double median = durations[durations.size() / 2];
  const double worst = durations.back();
  lines.print("selftest: crop 4112×2658 → " + std::to_string(width) + "×" + std::to_string(height) +
              ": median " + fixed2(median) + " ms, worst " + fixed2(worst) + " ms");
  check(median < 4.0, "regions: crop is cheap (median " + fixed2(median) + " ms)");
}

}  // namespace tessaranth::RegionSelfTest
