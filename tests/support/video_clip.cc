/*
 * Makes test video and measures how well it survives. videoPattern() draws a moving picture with
 * coloured corners, encodeClip() sends a series of them through the real encoder one at a time,
 * and the clip hands the frames back as samples for a decoder. psnr(), colourDistance() and
 * opaque() then judge a decoded picture, with scaled() giving a reference of another size and
 * cornerCentres() the points where the corner colours are expected.
 */
#include "support/video_clip.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "platform/bgrx_to_nv12.h"
#include "stream/annex_b.h"
#include "stream/video_encoder.h"

namespace tessaranth::test {
namespace {

// 0 outside [lo, hi], 1 inside, with linear ramps of `ramp` pixels at both ends.
double inside(double v, double lo, double hi, double ramp) {
  // The ramp is centred on the edge: with lo 10 and ramp 4, v = 8 gives 0, 10 gives 0.5 and 12
  // gives 1.
  const double a = std::clamp((v - lo) / ramp + 0.5, 0.0, 1.0);
  const double b = std::clamp((hi - v) / ramp + 0.5, 0.0, 1.0);
  return std::min(a, b);
}

std::uint8_t byte(double v) {
  // Rounds first, then limits, so 254.6 gives 255 and values outside the range stick to 0 or 255
  // instead of wrapping.
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

std::array<std::pair<int, int>, 4> cornerCentres(int width, int height) {
  // Must match the block size in videoPattern(). For 1920x1080 the block is 216 and half is 108,
  // which puts the centres at (108, 108), (1811, 108), (108, 971) and (1811, 971).
  const int block = std::min(width, height) / 5;
  const int half = block / 2;
  return {{{half, half},
           {width - 1 - half, half},
           {half, height - 1 - half},
           {width - 1 - half, height - 1 - half}}};
}

Bgrx videoPattern(int width, int height, int t) {
  Bgrx picture{width, height, Bytes(static_cast<std::size_t>(width) * height * 4)};
  // The division is between integers, as in cornerCentres(), so both agree on the block when the
  // side is no multiple of 5.
  const double block = std::min(width, height) / 5;
  const double ramp = std::max(2.0, block / 12);
  // At width 1920 the period is 640 pixels, so the bars move about 26.7 pixels a frame and stand
  // where they began after 24 frames.
  const double period = std::max(32.0, width / 3.0);
  constexpr double kPi = 3.14159265358979323846;
  // Everything but the corners' blend depends on the column or the row alone.
  std::vector<double> blue(width), green(width), red(width), left(width), right(width);
  for (int x = 0; x < width; ++x) {
    const double px = x + 0.5;
    // Bars: a slow wave across, moving right by 1/24 of a period per frame.
    const double wave = std::cos(2 * kPi * (px - period * t / 24) / period);
    blue[x] = 140 + 70 * wave;
    green[x] = 110 + 50 * wave;
    red[x] = 120 - 60 * wave;
    left[x] = inside(px, 0, block, ramp);
    right[x] = inside(px, width - block, width, ramp);
  }
  for (int y = 0; y < height; ++y) {
    const double py = y + 0.5;
    // Green grows by up to 40 down the picture, so rows differ too and a vertical shift or flip
    // shows. Its highest value, 110 + 50 + 40 = 200, is not cut off.
    const double shade = 40.0 * py / height;
    const double top = inside(py, 0, block, ramp),
                 bottom = inside(py, height - block, height, ramp);
    std::uint8_t* p = picture.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, p += 4) {
      double b = blue[x], g = green[x] + shade, r = red[x];
      if ((top > 0 || bottom > 0) && (left[x] > 0 || right[x] > 0)) {
        // In the order of cornerCentres(). At 1920x1080 the weight is 1 at a block's centre, so
        // the pure colour stands there; towards all four sides of the block, the picture's own
        // edge included, it blends with the bars.
        const double weights[4] = {left[x] * top, right[x] * top, left[x] * bottom,
                                   right[x] * bottom};
        for (int i = 0; i < 4; ++i) {
          const double w = weights[i];
          b = b * (1 - w) + kCornerColours[i][0] * w;
          g = g * (1 - w) + kCornerColours[i][1] * w;
          r = r * (1 - w) + kCornerColours[i][2] * w;
        }
      }
      p[0] = byte(b);
      p[1] = byte(g);
      p[2] = byte(r);
      p[3] = 255;
    }
  }
  return picture;
}

Bgrx scaled(const Bgrx& source, int width, int height) {
  Bgrx out{width, height, Bytes(static_cast<std::size_t>(width) * height * 4)};
  const double sx = static_cast<double>(source.width) / width;
  const double sy = static_cast<double>(source.height) / height;
  for (int y = 0; y < height; ++y) {
    // Maps pixel centres onto pixel centres. Halving a width of 4 puts column 0 at 0.5, the mean
    // of source columns 0 and 1. When enlarging, the first position falls below 0 (-0.25 at double
    // size) and is held at the edge. Two columns and two rows are read per pixel, so shrinking by
    // more than 2 skips some of the source.
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, source.height - 1.0);
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, source.height - 1);
    const double wy = fy - y0;
    for (int x = 0; x < width; ++x) {
      const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, source.width - 1.0);
      const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, source.width - 1);
      const double wx = fx - x0;
      std::uint8_t* p = out.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      for (int c = 0; c < 4; ++c) {
        const double top = source.at(x0, y0)[c] * (1 - wx) + source.at(x1, y0)[c] * wx;
        const double bottom = source.at(x0, y1)[c] * (1 - wx) + source.at(x1, y1)[c] * wx;
        p[c] = byte(top * (1 - wy) + bottom * wy);
      }
    }
  }
  return out;
}

double psnr(const ScreenPicture& picture, const Bgrx& reference) {
  // 0 is the lowest result possible, so a picture of the wrong size fails any threshold above it.
  if (picture.width != reference.width || picture.height != reference.height) return 0;
  double sum = 0;
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * picture.stride;
    for (int x = 0; x < picture.width; ++x) {
      // Blue, green and red only; opaque() looks at the alpha.
      for (int c = 0; c < 3; ++c) {
        const double d = double(row[x * 4 + c]) - reference.at(x, y)[c];
        sum += d * d;
      }
    }
  }
  const double mse = sum / (3.0 * picture.width * picture.height);
  // Equal pictures would divide by zero, so they get 99. A mean squared error of 65.025 gives 30
  // dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

int colourDistance(const ScreenPicture& picture, int x, int y,
                   const std::array<std::uint8_t, 3>& colour) {
  // The position is not checked and must lie inside the picture. Rows are `stride` bytes apart,
  // which can be more than width * 4.
  const std::uint8_t* p =
      picture.pixels.data() + static_cast<std::size_t>(y) * picture.stride + x * 4;
  int worst = 0;
  // The largest difference of one channel, not the sum: (10, 20, 30) against (12, 15, 30) gives 5.
  for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(p[c]) - int(colour[c])));
  return worst;
}

bool opaque(const ScreenPicture& picture) {
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * picture.stride;
    for (int x = 0; x < picture.width; ++x) {
      if (row[x * 4 + 3] != 255) return false;
    }
  }
  return true;
}

VideoFormat VideoClip::format() const {
  VideoFormat format;
  format.codec = hevc() ? CompressionCodec::hevc : CompressionCodec::h264;
  format.parameterSets = parameterSets;
  return format;
}

CompressedSample VideoClip::sample(std::size_t i) const {
  // An index past the last frame throws std::out_of_range.
  const EncodedFrame& frame = frames.at(i);
  return *AnnexB::sample(AnnexB::lengthPrefixed(frame.data, hevc()), format(), frame.ptsMicros,
                         frame.isKey);
}

Bytes annexBSets(const std::vector<Bytes>& sets) {
  Bytes out;
  for (const Bytes& set : sets) {
    // The four-byte Annex B start code goes before each set.
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), set.begin(), set.end());
  }
  return out;
}

VideoClip encodeClip(VideoCodec codec, int width, int height, int count, std::vector<int> keys,
                     int bitrate, const std::function<void(Bgrx& picture, int t)>& mark,
                     bool keepSources) {
  VideoClip clip;
  clip.codec = codec;
  clip.width = width;
  clip.height = height;

  // The encoder's callback uses these by reference. They are declared before the encoder so that
  // they are destroyed after it, also when an exception leaves this function.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<EncodedFrame>> results;
  VideoEncoder encoder(codec, width, height, 60, bitrate, false,
                       [&](std::optional<EncodedFrame> frame, bool) {
                         std::lock_guard lock(mutex);
                         results.push_back(std::move(frame));
                         changed.notify_all();
                       });
  for (int t = 0; t < count; ++t) {
    clip.sources.push_back(videoPattern(width, height, t));
    // The mark is drawn before the conversion, so it is both in the encoded frame and in the kept
    // source.
    if (mark) mark(clip.sources.back(), t);
    auto nv12 = std::make_shared<PixelBuffer>(PixelFormat::nv12, width, height);
    convertBgrxToNv12(clip.sources.back().pixels.data(), width * 4, width, height, nv12->plane(0),
                      nv12->stride(0), nv12->plane(1), nv12->stride(1));
    // The first picture is a key frame whatever `keys` says, so decoding can start there.
    const bool key = t == 0 || std::find(keys.begin(), keys.end(), t) != keys.end();
    if (!encoder.encode(nv12, key, VideoEncoder::Quality::normal))
      throw std::runtime_error("the encoder refused a picture");
    // Waits for this picture's result before sending the next, which keeps frame t paired with
    // picture t. An encoder that holds frames back to reorder them would run into the time limit
    // here.
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(60),
                          [&] { return results.size() == static_cast<std::size_t>(t) + 1; }))
      throw std::runtime_error("the encoder gave no frame");
    if (!results.back()) throw std::runtime_error("the encoder dropped or failed a frame");
    clip.frames.push_back(*results.back());
    // Drops the raw picture once it is encoded: at 1920x1080 each takes 8,294,400 bytes.
    if (!keepSources) clip.sources.clear();
  }
  // Taken from the first frame for the whole clip, so `count` must be at least 1.
  clip.parameterSets = AnnexB::parameterSets(clip.frames.front().parameterSets, clip.hevc());
  return clip;
}

}  // namespace tessaranth::test
