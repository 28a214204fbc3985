#include "platform/bgrx_to_nv12.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaranth {
namespace {

// BT.709 (Kr 0.2126, Kb 0.0722) scaled to video range, times 32768. Each chroma row sums to 0,
// so greys have Cb = Cr = 128 exactly.
constexpr std::int16_t kYR = 5983, kYG = 20127, kYB = 2032;
constexpr std::int16_t kUR = -3298, kUG = -11094, kUB = 14392;
constexpr std::int16_t kVR = 14392, kVG = -13072, kVB = -1320;
constexpr std::int32_t kLumaBias = (16 << 15) + (1 << 14);
// Chroma from four summed pixels: two more bits of shift.
constexpr std::int32_t kChromaBias = (128 << 17) + (1 << 16);

std::uint8_t lumaOf(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((kYR * p[2] + kYG * p[1] + kYB * p[0] + kLumaBias) >> 15);
}

// Columns [from, width) of two rows (`top` and `bottom` may be the same row); `from` is even.
void convertColumns(const std::uint8_t* top, const std::uint8_t* bottom, int from, int width,
                    std::uint8_t* lumaTop, std::uint8_t* lumaBottom, std::uint8_t* chroma) {
  for (int x = from; x < width; x += 2) {
    const int next = x + 1 < width ? x + 1 : x;  // an odd last column stands for its pair
    const std::uint8_t* a = top + 4 * x;
    const std::uint8_t* b = top + 4 * next;
    const std::uint8_t* c = bottom + 4 * x;
    const std::uint8_t* d = bottom + 4 * next;
    lumaTop[x] = lumaOf(a);
    if (next != x) lumaTop[next] = lumaOf(b);
    if (lumaBottom) {
      lumaBottom[x] = lumaOf(c);
      if (next != x) lumaBottom[next] = lumaOf(d);
    }
    const std::int32_t blue = a[0] + b[0] + c[0] + d[0];
    const std::int32_t green = a[1] + b[1] + c[1] + d[1];
    const std::int32_t red = a[2] + b[2] + c[2] + d[2];
    chroma[x] =
        static_cast<std::uint8_t>((kUR * red + kUG * green + kUB * blue + kChromaBias) >> 17);
    chroma[x + 1] =
        static_cast<std::uint8_t>((kVR * red + kVG * green + kVB * blue + kChromaBias) >> 17);
  }
}

using Columns = int (*)(const std::uint8_t*, const std::uint8_t*, int, std::uint8_t*, std::uint8_t*,
                        std::uint8_t*);

// No vector code: every column is left to convertColumns.
int noVectorColumns(const std::uint8_t*, const std::uint8_t*, int, std::uint8_t*, std::uint8_t*,
                    std::uint8_t*) {
  return 0;
}

#if defined(__x86_64__)
#define TESSARANTH_AVX2 __attribute__((target("avx2")))

// Per pixel B, G, R, X as 16-bit lanes times (cB, cG, cR, 0): madd gives two 32-bit halves.
TESSARANTH_AVX2 inline __m256i coefficients(std::int16_t b, std::int16_t g, std::int16_t r) {
  return _mm256_setr_epi16(b, g, r, 0, b, g, r, 0, b, g, r, 0, b, g, r, 0);
}

// Eight pixels' weighted sums in order: pixels 0, 1 | 4, 5 are in `lo` and 2, 3 | 6, 7 in
// `hi` (unpacked per 128-bit lane), and hadd puts them back in order.
TESSARANTH_AVX2 inline __m256i weighted8(__m256i lo, __m256i hi, __m256i c) {
  return _mm256_hadd_epi32(_mm256_madd_epi16(lo, c), _mm256_madd_epi16(hi, c));
}

TESSARANTH_AVX2 inline __m256i luma8(__m256i lo, __m256i hi) {
  const __m256i sum = weighted8(lo, hi, coefficients(kYB, kYG, kYR));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kLumaBias)), 15);
}

TESSARANTH_AVX2 inline void luma32(const __m256i* lo, const __m256i* hi, std::uint8_t* out) {
  const __m256i a = _mm256_packs_epi32(luma8(lo[0], hi[0]), luma8(lo[1], hi[1]));
  const __m256i b = _mm256_packs_epi32(luma8(lo[2], hi[2]), luma8(lo[3], hi[3]));
  // packs and packus work per lane: dwords come out as pixels 0-3, 8-11, ... | 4-7, 12-15, ...
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order));
}

// One chroma plane's eight samples of the 16 columns of groups g and g + 1, from 2x2 sums.
TESSARANTH_AVX2 inline __m256i chroma8(const __m256i* lo, const __m256i* hi, int g, __m256i c) {
  const __m256i first = weighted8(lo[g], hi[g], c);
  const __m256i second = weighted8(lo[g + 1], hi[g + 1], c);
  // hadd of the pixels' sums gives the pairs as samples 0, 1, 4, 5 | 2, 3, 6, 7.
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  const __m256i pairs = _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(first, second), order);
  return _mm256_srai_epi32(_mm256_add_epi32(pairs, _mm256_set1_epi32(kChromaBias)), 17);
}

// 32 columns at a time of two rows; returns how many columns it did (a multiple of 32).
TESSARANTH_AVX2 int avx2Columns(const std::uint8_t* top, const std::uint8_t* bottom, int width,
                                std::uint8_t* lumaTop, std::uint8_t* lumaBottom,
                                std::uint8_t* chroma) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cu = coefficients(kUB, kUG, kUR);
  const __m256i cv = coefficients(kVB, kVG, kVR);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i topLo[4], topHi[4], bottomLo[4], bottomHi[4], sumLo[4], sumHi[4];
    for (int g = 0; g < 4; ++g) {
      const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4 * (x + 8 * g)));
      const __m256i b =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 4 * (x + 8 * g)));
      topLo[g] = _mm256_unpacklo_epi8(t, zero);
      topHi[g] = _mm256_unpackhi_epi8(t, zero);
      bottomLo[g] = _mm256_unpacklo_epi8(b, zero);
      bottomHi[g] = _mm256_unpackhi_epi8(b, zero);
      sumLo[g] = _mm256_add_epi16(topLo[g], bottomLo[g]);
      sumHi[g] = _mm256_add_epi16(topHi[g], bottomHi[g]);
    }
    luma32(topLo, topHi, lumaTop + x);
    if (lumaBottom) luma32(bottomLo, bottomHi, lumaBottom + x);
    const __m256i u =
        _mm256_packs_epi32(chroma8(sumLo, sumHi, 0, cu), chroma8(sumLo, sumHi, 2, cu));
    const __m256i v =
        _mm256_packs_epi32(chroma8(sumLo, sumHi, 0, cv), chroma8(sumLo, sumHi, 2, cv));
    // Samples 0-3, 8-11 | 4-7, 12-15 per plane; interleaved, packed, then the quarters put back.
    const __m256i uv =
        _mm256_packus_epi16(_mm256_unpacklo_epi16(u, v), _mm256_unpackhi_epi16(u, v));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(chroma + x), _mm256_permute4x64_epi64(uv, 0xd8));
  }
  return x;
}
#undef TESSARANTH_AVX2
#endif

Columns vectorColumns(ConversionPath path) {
#if defined(__x86_64__)
  if (path == ConversionPath::best && __builtin_cpu_supports("avx2")) return avx2Columns;
#endif
  (void)path;
  return noVectorColumns;
}

}  // namespace

void convertBgrxToNv12(const std::uint8_t* bgrx, int bgrxStride, int width, int height,
                       std::uint8_t* luma, int lumaStride, std::uint8_t* chroma, int chromaStride,
                       ConversionPath path) {
  const Columns vector = vectorColumns(path);
  for (int y = 0; y < height; y += 2) {
    const std::uint8_t* top = bgrx + static_cast<std::ptrdiff_t>(y) * bgrxStride;
    const bool pair = y + 1 < height;
    // An odd last row stands for its pair.
    const std::uint8_t* bottom = pair ? top + bgrxStride : top;
    std::uint8_t* lumaTop = luma + static_cast<std::ptrdiff_t>(y) * lumaStride;
    std::uint8_t* lumaBottom = pair ? lumaTop + lumaStride : nullptr;
    std::uint8_t* uv = chroma + static_cast<std::ptrdiff_t>(y / 2) * chromaStride;
    const int done = vector(top, bottom, width, lumaTop, lumaBottom, uv);
    convertColumns(top, bottom, done, width, lumaTop, lumaBottom, uv);
  }
}

}  // namespace tessaranth
