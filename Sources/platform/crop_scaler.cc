#include "platform/crop_scaler.h"

#include <libyuv/cpu_id.h>
#include <libyuv/planar_functions.h>
#include <libyuv/row.h>
#include <libyuv/scale.h>
#include <libyuv/scale_row.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/bgrx_to_nv12.h"

namespace tessaranth {

using Interpolate = void (*)(std::uint8_t*, const std::uint8_t*, std::ptrdiff_t, int, int);
using Columns = void (*)(std::uint8_t*, const std::uint8_t*, int, int, int);

// How one plane is scaled, following ScalePlane's choice for its sizes. Fused planes list, per
// output row, the source rows it reads and the blend between them.
struct CropScaler::PlaneScale {
  enum class Way {
    copy,      // same size: the row as it is
    down,      // blend two source rows, then filter the columns (ScalePlaneBilinearDown)
    up,        // filter the columns of two source rows, then blend (ScalePlaneBilinearUp)
    box,       // the average of a box of source pixels (ScalePlaneBox, below one half)
    vertical,  // same width: two source rows blended (ScalePlaneVertical)
    elsewise,  // one of ScalePlane's other scalers: through a copy
  };
  struct Row {
    int first = 0;
    int second = 0;
    int fraction = 0;  // of `second`, in 256ths
    int count = 0;     // box: how many rows from `first`
  };
  // The box filter's columns: which sums each output pixel adds up.
  struct Span {
    int first = 0;
    int count = 0;
  };

  int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
  Way way = Way::elsewise;
  // Elsewise at an exact ratio (1/2, 3/4, 3/8, 1/4), whose scaler makes each group of `unit`
  // output rows from its own `unitSource` rows: ScalePlane on a slice of whole groups gives the
  // slice's rows of the whole plane. 0 for the others.
  int unit = 0, unitSource = 0;
  bool blend = true;  // false for libyuv's linear filter: one source row, columns filtered
  int x = 0, dx = 0;
  std::vector<Row> rows;
  std::vector<Span> spans;
  int narrowest = 0;  // box: the narrower of the two span widths
  Interpolate interpolate = nullptr;
  Columns columns = nullptr;
  void (*addRow)(const std::uint8_t*, std::uint16_t*, int) = nullptr;
  // ScaleFilterCols_SSSE3's positions and weights, worked out once for all rows: per group of
  // eight output pixels the first source byte they read, which bytes, and with what weights.
  struct Group {
    int base = 0;
    std::uint8_t pick[16];
    std::uint8_t weights[16];
  };
  std::vector<Group> groups;

  void filter(std::uint8_t* out, const std::uint8_t* source) const;

  bool sameSizes(int sw, int sh, int w, int h) const {
    return sw == sourceWidth && sh == sourceHeight && w == width && h == height;
  }
  void plan(int sw, int sh, int w, int h);
  void planGroups();
  void planBox();
};

namespace {

constexpr int kSlots = 8;     // converted pairs of source rows each band keeps
constexpr int kFiltered = 4;  // column-filtered source rows each plane keeps (scaling up)

int padded(int width) { return (width + 63) / 64 * 64 + 64; }

// libyuv's choice of row blender for rows `width` wide.
Interpolate interpolatorFor(int width) {
#if defined(__x86_64__) || defined(__i386__)
  if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2))
    return width % 32 == 0 ? libyuv::InterpolateRow_AVX2 : libyuv::InterpolateRow_Any_AVX2;
  if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3))
    return width % 16 == 0 ? libyuv::InterpolateRow_SSSE3 : libyuv::InterpolateRow_Any_SSSE3;
#endif
  (void)width;
  return libyuv::InterpolateRow_C;
}

// libyuv's choice of column filter for a source `sourceWidth` wide.
Columns columnsFor(int sourceWidth) {
#if defined(__x86_64__) || defined(__i386__)
  if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3) && sourceWidth < 32768)
    return libyuv::ScaleFilterCols_SSSE3;
#endif
  return sourceWidth >= 32768 ? libyuv::ScaleFilterCols64_C : libyuv::ScaleFilterCols_C;
}

#if defined(__x86_64__)
// ScaleFilterCols_SSSE3's arithmetic on eight pixels at once from a group's table: the pairs
// (a, b) picked out of 16 source bytes, made signed, weighed by (128 - f, f) and brought back,
// ((128 - f) a + f b + 64) >> 7 in all. libyuv's own works out two positions a step and was
// half of a scaled crop's time. Reads 16 bytes from each group's first byte (rows are padded).
__attribute__((target("ssse3"))) inline __m128i filterGroup(const CropScaler::PlaneScale::Group& g,
                                                            const std::uint8_t* source) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + g.base));
  const __m128i pairs = _mm_sub_epi8(
      _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.pick))),
      _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i sums =
      _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g.weights)), pairs);
  const __m128i values = _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(0x4040)), 7);
  return _mm_packus_epi16(values, values);
}

__attribute__((target("ssse3"))) void filterGroups(const CropScaler::PlaneScale& scale,
                                                   std::uint8_t* out, const std::uint8_t* source) {
  const int whole = scale.width / 8;
  for (int i = 0; i < whole; ++i)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * i), filterGroup(scale.groups[i], source));
  if (const int rest = scale.width - 8 * whole) {
    alignas(16) std::uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), filterGroup(scale.groups[whole], source));
    std::memcpy(out + 8 * whole, last, rest);
  }
}
#endif

}  // namespace

void CropScaler::PlaneScale::filter(std::uint8_t* out, const std::uint8_t* source) const {
#if defined(__x86_64__)
  if (!groups.empty()) return filterGroups(*this, out, source);
#endif
  columns(out, source, width, x, dx);
}

void CropScaler::PlaneScale::planGroups() {
  groups.clear();
#if defined(__x86_64__)
  // Only where libyuv filters with SSSE3, whose arithmetic this is, and where eight pixels read
  // at most 16 bytes: steps below two source pixels.
  if (columns != libyuv::ScaleFilterCols_SSSE3 || dx < 0 || dx >= 2 * 65536) return;
  for (int first = 0; first < width; first += 8) {
    Group group;
    // 32-bit positions, wrapping as libyuv's paddd does; its pixel index is the high word.
    const std::uint32_t start = static_cast<std::uint32_t>(x) +
                                static_cast<std::uint32_t>(first) * static_cast<std::uint32_t>(dx);
    group.base = static_cast<int>((start >> 16) & 0xffff);
    for (int k = 0; k < 8; ++k) {
      const std::uint32_t at =
          start + static_cast<std::uint32_t>(k) * static_cast<std::uint32_t>(dx);
      const int offset = static_cast<int>((at >> 16) & 0xffff) - group.base;
      const int f = static_cast<int>((at >> 9) & 0x7f);
      group.pick[2 * k] = static_cast<std::uint8_t>(offset);
      group.pick[2 * k + 1] = static_cast<std::uint8_t>(offset + 1);
      group.weights[2 * k] = static_cast<std::uint8_t>(128 - f);
      group.weights[2 * k + 1] = static_cast<std::uint8_t>(f);
    }
    groups.push_back(group);
  }
#endif
}

void CropScaler::PlaneScale::planBox() {
  // ScalePlaneBox: rows summed into 16 bits, then each output pixel the sum of its span of
  // columns times 65536 / (span × rows), shifted down by 16.
  int y = 0, dy = 0;
  libyuv::ScaleSlope(sourceWidth, sourceHeight, width, height, libyuv::kFilterBox, &x, &y, &dx,
                     &dy);
  const std::int64_t maxY = static_cast<std::int64_t>(sourceHeight) << 16;
  std::int64_t position = y;
  for (int j = 0; j < height; ++j) {
    const int first = static_cast<int>(position >> 16);
    position = std::min(position + dy, maxY);
    const int count = std::max(1, static_cast<int>(position >> 16) - first);
    if (first + count > sourceHeight) {
      rows.clear();  // never expected for box ratios; the copy is always right
      return;
    }
    rows.push_back({first, first + count - 1, 0, count});
  }
  narrowest = std::max(1, dx >> 16);
  std::int64_t column = x;
  for (int i = 0; i < width; ++i) {
    const int first = static_cast<int>(column >> 16);
    column += dx;
    const int count = std::max(1, static_cast<int>(column >> 16) - first);
    if ((count != narrowest && count != narrowest + 1) || first + count > sourceWidth) {
      spans.clear();  // never expected for box ratios; the copy is always right
      rows.clear();
      return;
    }
    spans.push_back({first, count});
  }
  addRow = libyuv::ScaleAddRow_C;
#if defined(__x86_64__) || defined(__i386__)
  if (libyuv::TestCpuFlag(libyuv::kCpuHasSSE2))
    addRow = sourceWidth % 16 == 0 ? libyuv::ScaleAddRow_SSE2 : libyuv::ScaleAddRow_Any_SSE2;
  if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2))
    addRow = sourceWidth % 32 == 0 ? libyuv::ScaleAddRow_AVX2 : libyuv::ScaleAddRow_Any_AVX2;
#endif
  way = Way::box;
}

void CropScaler::PlaneScale::plan(int sw, int sh, int w, int h) {
  sourceWidth = sw;
  sourceHeight = sh;
  width = w;
  height = h;
  rows.clear();
  spans.clear();
  if (sw == w && sh == h) {
    way = Way::copy;
    for (int j = 0; j < h; ++j) rows.push_back({j, j, 0});
    return;
  }
  // ScalePlane's dispatch, in its order: what it gives to another scaler goes through a copy.
  const libyuv::FilterMode filter = libyuv::ScaleFilterReduce(sw, sh, w, h, libyuv::kFilterBox);
  way = Way::elsewise;
  unit = unitSource = 0;
  if (w == sw && filter != libyuv::kFilterBox) {
    // ScalePlane's own slope for it: centred when scaling down.
    int dy = 0;
    std::int64_t position = 0;
    if (h <= sh) {
      dy = libyuv::FixedDiv_C(sh, h);
      position = (dy >> 1) - 32768;
    } else if (sh > 1 && h > 1) {
      dy = libyuv::FixedDiv1_C(sh, h);
    }
    const std::int64_t maxY = sh > 1 ? (static_cast<std::int64_t>(sh - 1) << 16) - 1 : 0;
    for (int j = 0; j < h; ++j) {
      position = std::min(position, maxY);
      const int row = static_cast<int>(position >> 16);
      const int fraction =
          filter != libyuv::kFilterNone ? static_cast<int>((position >> 8) & 255) : 0;
      rows.push_back({row, fraction ? row + 1 : row, fraction});
      position += dy;
    }
    way = Way::vertical;
    interpolate = interpolatorFor(w);
    for (const Row& row : rows) {
      if (row.first < 0 || row.second >= sh) {
        way = Way::elsewise;  // never expected; the copy is always right
        rows.clear();
      }
    }
    return;
  }
  if (w <= sw && h <= sh) {
    // A slice's own filter reduction comes out the same: it depends on the ratios only.
    const auto exact = [&](int rows, int sourceRows) {
      unit = rows;
      unitSource = sourceRows;
    };
    if (4 * w == 3 * sw && 4 * h == 3 * sh) return exact(3, 4);
    if (2 * w == sw && 2 * h == sh) return exact(1, 2);
    if (8 * w == 3 * sw && 8 * h == 3 * sh) return exact(3, 8);
    if (4 * w == sw && 4 * h == sh &&
        (filter == libyuv::kFilterBox || filter == libyuv::kFilterNone))
      return exact(1, 4);
  }
  if (filter == libyuv::kFilterBox && h * 2 < sh) return planBox();
  if ((w + 1) / 2 == sw && filter == libyuv::kFilterLinear) return;
  if ((h + 1) / 2 == sh && (w + 1) / 2 == sw &&
      (filter == libyuv::kFilterBilinear || filter == libyuv::kFilterBox))
    return;
  if (filter == libyuv::kFilterNone) return;

  int y = 0, dy = 0;
  libyuv::ScaleSlope(sw, sh, w, h, filter, &x, &y, &dx, &dy);
  blend = filter != libyuv::kFilterLinear;
  const std::int64_t maxY = static_cast<std::int64_t>(sh - 1) << 16;
  if (h > sh) {
    // ScalePlaneBilinearUp keeps two column-filtered rows and moves on by one source row when
    // the position passes a row; its bookkeeping, near the bottom above all, is followed step by
    // step so that every output row blends the rows it blends.
    way = Way::up;
    interpolate = interpolatorFor(w);
    columns = columnsFor(sw);
    planGroups();
    std::int64_t position = std::min<std::int64_t>(y, maxY);
    int last = static_cast<int>(position >> 16);
    int next = last;
    int held[2];
    held[0] = next;
    if (sh > 1) ++next;
    held[1] = next;
    if (sh > 2) ++next;
    int front = 0;
    for (int j = 0; j < h; ++j) {
      int row = static_cast<int>(position >> 16);
      if (row != last) {
        if (position > maxY) {
          position = maxY;
          row = static_cast<int>(position >> 16);
          next = row;
        }
        if (row != last) {
          held[front] = next;
          front ^= 1;
          last = row;
          if (position + 65536 < maxY) ++next;
        }
      }
      const int fraction = blend ? static_cast<int>((position >> 8) & 255) : 0;
      rows.push_back({held[front], held[front ^ 1], fraction});
      position += dy;
    }
  } else {
    way = Way::down;
    interpolate = interpolatorFor(sw);
    columns = columnsFor(sw);
    planGroups();
    std::int64_t position = std::min<std::int64_t>(y, maxY);
    for (int j = 0; j < h; ++j) {
      const int row = static_cast<int>(position >> 16);
      const int fraction = blend ? static_cast<int>((position >> 8) & 255) : 0;
      // A blend of nothing of the next row reads only this one.
      rows.push_back({row, fraction ? row + 1 : row, fraction});
      position = std::min(position + dy, maxY);
    }
  }
  for (const Row& row : rows) {
    if (row.first < 0 || row.second < 0 || row.first >= sh || row.second >= sh) {
      way = Way::elsewise;  // never expected; the copy is always right
      rows.clear();
      return;
    }
  }
}

// One worker's rows: converted pairs of source rows, the blended row of a downscale, and the
// column-filtered rows of an upscale.
struct CropScaler::Scratch {
  struct Pair {
    int tag = -1;                  // which pair of source rows (rows 2 tag and 2 tag + 1)
    std::uint8_t* luma = nullptr;  // two rows, `stride` apart
    std::uint8_t* chroma = nullptr;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
  };
  struct Filtered {
    int tag = -1;
    std::uint64_t used = 0;
    std::uint8_t* row = nullptr;
  };

  std::vector<std::uint8_t> memory;
  int stride = 0;  // of every row here
  Pair pairs[kSlots];
  Filtered filtered[3][kFiltered];  // luma, Cb, Cr
  std::uint64_t clock = 0;
  std::uint8_t* blended = nullptr;
  std::vector<std::uint16_t> sums;  // box: the summed rows
  std::uint8_t* outU = nullptr;
  std::uint8_t* outV = nullptr;

  // The source, for this picture.
  const std::uint8_t* pixels = nullptr;
  int pixelStride = 0, cropWidth = 0, cropHeight = 0;
  bool split = false;  // whether the chroma is wanted as two planes

  void size(int rowWidth) {
    const int s = padded(rowWidth);
    const std::size_t rows = kSlots * 5 + 3 * kFiltered + 3;
    if (stride == s && memory.size() == rows * s) return;
    stride = s;
    memory.assign(rows * s, 0);
    std::uint8_t* at = memory.data();
    const auto take = [&](int count) {
      std::uint8_t* row = at;
      at += static_cast<std::ptrdiff_t>(count) * s;
      return row;
    };
    for (Pair& pair : pairs) {
      pair.luma = take(2);
      pair.chroma = take(1);
      pair.u = take(1);
      pair.v = take(1);
    }
    for (auto& plane : filtered)
      for (Filtered& row : plane) row.row = take(1);
    blended = take(1);
    outU = take(1);
    outV = take(1);
    sums.assign(s, 0);
  }

  void begin(const std::uint8_t* source, int sourceStride, int width, int height, bool halves) {
    pixels = source;
    pixelStride = sourceStride;
    cropWidth = width;
    cropHeight = height;
    split = halves;
    for (Pair& pair : pairs) pair.tag = -1;
    for (auto& plane : filtered)
      for (Filtered& row : plane) row.tag = -1;
  }

  // The converted pair `index`: source rows 2 index and 2 index + 1 (an odd last row stands
  // for its pair, as in the whole crop's conversion).
  Pair& pair(int index) {
    Pair& slot = pairs[index % kSlots];
    if (slot.tag == index) return slot;
    const int top = 2 * index;
    convertBgrxToNv12(pixels + static_cast<std::ptrdiff_t>(top) * pixelStride, pixelStride,
                      cropWidth, std::min(2, cropHeight - top), slot.luma, stride, slot.chroma,
                      stride);
    if (split)
      libyuv::SplitUVPlane(slot.chroma, stride, slot.u, stride, slot.v, stride, (cropWidth + 1) / 2,
                           1);
    slot.tag = index;
    return slot;
  }
  const std::uint8_t* lumaRow(int row) {
    return pair(row / 2).luma + static_cast<std::ptrdiff_t>(row % 2) * stride;
  }
  // Plane 1 is Cb, 2 Cr, 3 the interleaved pair.
  const std::uint8_t* sourceRow(int plane, int row) {
    if (plane == 0) return lumaRow(row);
    Pair& slot = pair(row);
    return plane == 1 ? slot.u : plane == 2 ? slot.v : slot.chroma;
  }

  // Source row `row` of `plane` with its columns filtered; `keep` is a row not to evict.
  const std::uint8_t* filteredRow(int plane, int row, int keep, const PlaneScale& scale) {
    ++clock;
    Filtered* victim = nullptr;
    for (Filtered& slot : filtered[plane]) {
      if (slot.tag == row) {
        slot.used = clock;
        return slot.row;
      }
      if (slot.tag == keep && keep >= 0) continue;
      if (!victim || slot.used < victim->used) victim = &slot;
    }
    scale.filter(victim->row, sourceRow(plane, row));
    victim->tag = row;
    victim->used = clock;
    return victim->row;
  }

  // Output row `j` of `plane` into `out`.
  void scaleRow(int plane, const PlaneScale& scale, int j, std::uint8_t* out) {
    const PlaneScale::Row& at = scale.rows[j];
    switch (scale.way) {
      case PlaneScale::Way::copy:
        std::memcpy(out, sourceRow(plane, at.first),
                    plane == 3 ? 2 * static_cast<std::size_t>(scale.width) : scale.width);
        return;
      case PlaneScale::Way::down: {
        const std::uint8_t* first = sourceRow(plane, at.first);
        if (!scale.blend) return scale.filter(out, first);
        // Both rows stay: they lie in one pair or in neighbouring pairs, whose slots differ.
        const std::uint8_t* second = sourceRow(plane, at.second);
        first = sourceRow(plane, at.first);
        scale.interpolate(blended, first, second - first, scale.sourceWidth, at.fraction);
        return scale.filter(out, blended);
      }
      case PlaneScale::Way::vertical: {
        const std::uint8_t* second = sourceRow(plane, at.second);
        const std::uint8_t* first = sourceRow(plane, at.first);
        return scale.interpolate(out, first, second - first, scale.width, at.fraction);
      }
      case PlaneScale::Way::up: {
        const std::uint8_t* first = filteredRow(plane, at.first, at.second, scale);
        const std::uint8_t* second = filteredRow(plane, at.second, at.first, scale);
        if (!scale.blend) return scale.interpolate(out, first, 0, scale.width, 0);
        return scale.interpolate(out, first, second - first, scale.width, at.fraction);
      }
      case PlaneScale::Way::box: {
        std::fill_n(sums.data(), scale.sourceWidth, std::uint16_t{0});
        for (int k = 0; k < at.count; ++k)
          scale.addRow(sourceRow(plane, at.first + k), sums.data(), scale.sourceWidth);
        // Unsigned 32-bit products, as libyuv multiplies them.
        const std::uint32_t weights[2] = {
            static_cast<std::uint32_t>(65536 / (scale.narrowest * at.count)),
            static_cast<std::uint32_t>(65536 / ((scale.narrowest + 1) * at.count))};
        for (int i = 0; i < scale.width; ++i) {
          const PlaneScale::Span span = scale.spans[i];
          std::uint32_t sum = 0;
          for (int k = 0; k < span.count; ++k) sum += sums[span.first + k];
          out[i] = static_cast<std::uint8_t>(sum * weights[span.count - scale.narrowest] >> 16);
        }
        return;
      }
      case PlaneScale::Way::elsewise:
        return;
    }
  }
};

CropScaler::CropScaler(int threads, int bands)
    : threads_(std::max(0, threads)),
      bands_(std::max(1, bands)),
      luma_(std::make_unique<PlaneScale>()),
      chroma_(std::make_unique<PlaneScale>()) {}

CropScaler::~CropScaler() = default;

int CropScaler::defaultThreads() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, 8) - 1;
}

int CropScaler::defaultBands() { return 2 * (defaultThreads() + 1); }

void CropScaler::idle() { pool_.reset(); }

void CropScaler::runBands(int bands, std::uint64_t ticket, const auto& job) {
  if (cancelled(ticket)) return;
  if (threads_ > 0 && bands > 1 && !pool_)
    pool_ = std::make_unique<BandPool>("tessaranth.crop", threads_);
  if (scratch_.size() != static_cast<std::size_t>(threads_) + 1) {
    scratch_.clear();
    for (int i = 0; i <= threads_; ++i) scratch_.push_back(std::make_unique<Scratch>());
  }
  // Each band looks first: a cancelled picture's bands end as soon as they are claimed.
  const auto band = [&](int index, int worker) {
    if (!cancelled(ticket)) job(index, worker);
  };
  if (pool_) {
    pool_->run(bands, band);
  } else {
    for (int index = 0; index < bands; ++index) band(index, 0);
  }
}

bool CropScaler::convert(const BgrxView& source, const XRect& crop, PixelBuffer& output) {
  lastCancelled_ = false;
  if (output.format() != PixelFormat::nv12 || crop.width <= 0 || crop.height <= 0 || crop.x < 0 ||
      crop.y < 0 || crop.x + crop.width > source.width || crop.y + crop.height > source.height)
    return false;
  const std::uint64_t ticket = cancels_.load(std::memory_order_acquire);
  const std::uint8_t* pixels = source.data + static_cast<std::ptrdiff_t>(crop.y) * source.stride +
                               static_cast<std::ptrdiff_t>(crop.x) * 4;
  const int width = output.width();
  const int height = output.height();
  if (crop.width == width && crop.height == height) {
    // Bands of whole row pairs, converted where they lie.
    const int pairs = (height + 1) / 2;
    const int bands = std::min(bands_, pairs);
    runBands(bands, ticket, [&](int band, int) {
      const int first = pairs * band / bands, end = pairs * (band + 1) / bands;
      const int top = 2 * first, rows = std::min(2 * end, height) - top;
      convertBgrxToNv12(
          pixels + static_cast<std::ptrdiff_t>(top) * source.stride, source.stride, width, rows,
          output.plane(0) + static_cast<std::ptrdiff_t>(top) * output.stride(0), output.stride(0),
          output.plane(1) + static_cast<std::ptrdiff_t>(first) * output.stride(1),
          output.stride(1));
    });
    lastCancelled_ = cancelled(ticket);
    return !lastCancelled_;
  }
  if (!scaleInBands(pixels, source.stride, crop, output, ticket))
    scaleThroughCopy(pixels, source.stride, crop, output, ticket);
  lastCancelled_ = cancelled(ticket);
  return !lastCancelled_;
}

bool CropScaler::scaleInBands(const std::uint8_t* pixels, int stride, const XRect& crop,
                              PixelBuffer& output, std::uint64_t ticket) {
  const int width = output.width(), height = output.height();
  const int cropChromaWidth = (crop.width + 1) / 2, cropChromaHeight = (crop.height + 1) / 2;
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  if (!luma_->sameSizes(crop.width, crop.height, width, height))
    luma_->plan(crop.width, crop.height, width, height);
  if (!chroma_->sameSizes(cropChromaWidth, cropChromaHeight, chromaWidth, chromaHeight))
    chroma_->plan(cropChromaWidth, cropChromaHeight, chromaWidth, chromaHeight);
  if (luma_->way == PlaneScale::Way::elsewise || chroma_->way == PlaneScale::Way::elsewise)
    return false;

  const PlaneScale& luma = *luma_;
  const PlaneScale& chroma = *chroma_;
  const bool split = chroma.way != PlaneScale::Way::copy;
  const int rowWidth = std::max({crop.width, width, 2 * cropChromaWidth, 2 * chromaWidth});
  const int bands = std::min(bands_, chromaHeight);
  runBands(bands, ticket, [&](int band, int worker) {
    Scratch& scratch = *scratch_[worker];
    scratch.size(rowWidth);
    scratch.begin(pixels, stride, crop.width, crop.height, split);
    const int first = chromaHeight * band / bands, end = chromaHeight * (band + 1) / bands;
    for (int c = first; c < end; ++c) {
      for (int j = 2 * c; j < std::min(2 * c + 2, height); ++j)
        scratch.scaleRow(0, luma, j,
                         output.plane(0) + static_cast<std::ptrdiff_t>(j) * output.stride(0));
      std::uint8_t* uv = output.plane(1) + static_cast<std::ptrdiff_t>(c) * output.stride(1);
      if (!split) {
        scratch.scaleRow(3, chroma, c, uv);
        continue;
      }
      scratch.scaleRow(1, chroma, c, scratch.outU);
      scratch.scaleRow(2, chroma, c, scratch.outV);
      libyuv::MergeUVPlane(scratch.outU, scratch.stride, scratch.outV, scratch.stride, uv,
                           output.stride(1), chromaWidth, 1);
    }
  });
  return true;
}

void CropScaler::scaleThroughCopy(const std::uint8_t* pixels, int stride, const XRect& crop,
                                  PixelBuffer& output, std::uint64_t ticket) {
  if (!converted_ || converted_->width() != crop.width || converted_->height() != crop.height)
    converted_ = std::make_unique<PixelBuffer>(PixelFormat::nv12, crop.width, crop.height);
  PixelBuffer& crops = *converted_;
  const int pairs = (crop.height + 1) / 2;
  const int bands = std::min(bands_, pairs);
  runBands(bands, ticket, [&](int band, int) {
    const int first = pairs * band / bands, end = pairs * (band + 1) / bands;
    const int top = 2 * first, rows = std::min(2 * end, crop.height) - top;
    convertBgrxToNv12(
        pixels + static_cast<std::ptrdiff_t>(top) * stride, stride, crop.width, rows,
        crops.plane(0) + static_cast<std::ptrdiff_t>(top) * crops.stride(0), crops.stride(0),
        crops.plane(1) + static_cast<std::ptrdiff_t>(first) * crops.stride(1), crops.stride(1));
  });

  const int width = output.width();
  const int cropChromaWidth = (crop.width + 1) / 2, cropChromaHeight = crops.planeHeight(1);
  const int chromaWidth = (width + 1) / 2, chromaHeight = output.planeHeight(1);
  const int cropChromaStride = padded(cropChromaWidth), chromaStride = padded(chromaWidth);
  const auto size = [](std::vector<std::uint8_t>& plane, int rowStride, int rows) {
    const std::size_t bytes = static_cast<std::size_t>(rowStride) * rows;
    if (plane.size() != bytes) plane.assign(bytes, 0);
  };
  size(cropU_, cropChromaStride, cropChromaHeight);
  size(cropV_, cropChromaStride, cropChromaHeight);
  size(outU_, chromaStride, chromaHeight);
  size(outV_, chromaStride, chromaHeight);
  const int chromaBands = std::min(bands_, cropChromaHeight);
  runBands(chromaBands, ticket, [&](int band, int) {
    const int first = cropChromaHeight * band / chromaBands;
    const int rows = cropChromaHeight * (band + 1) / chromaBands - first;
    libyuv::SplitUVPlane(crops.plane(1) + static_cast<std::ptrdiff_t>(first) * crops.stride(1),
                         crops.stride(1), cropU_.data() + first * cropChromaStride,
                         cropChromaStride, cropV_.data() + first * cropChromaStride,
                         cropChromaStride, cropChromaWidth, rows);
  });

  // The planes side by side, each in slices of whole row groups where its scaler allows.
  struct Plane {
    const std::uint8_t* from;
    int fromStride;
    std::uint8_t* to;
    int toStride;
    const PlaneScale* scale;
    int slices;
  };
  Plane planes[3] = {
      {crops.plane(0), crops.stride(0), output.plane(0), output.stride(0), luma_.get(), 1},
      {cropU_.data(), cropChromaStride, outU_.data(), chromaStride, chroma_.get(), 1},
      {cropV_.data(), cropChromaStride, outV_.data(), chromaStride, chroma_.get(), 1}};
  int jobs = 0;
  for (Plane& plane : planes) {
    if (plane.scale->unit > 0)
      plane.slices = std::min(bands_, plane.scale->height / plane.scale->unit);
    plane.slices = std::max(plane.slices, 1);
    jobs += plane.slices;
  }
  runBands(jobs, ticket, [&](int job, int) {
    int index = 0;
    while (job >= planes[index].slices) job -= planes[index++].slices;
    const Plane& plane = planes[index];
    const PlaneScale& scale = *plane.scale;
    if (plane.slices == 1) {
      libyuv::ScalePlane(plane.from, plane.fromStride, scale.sourceWidth, scale.sourceHeight,
                         plane.to, plane.toStride, scale.width, scale.height, libyuv::kFilterBox);
      return;
    }
    const int groups = scale.height / scale.unit;
    const int first = groups * job / plane.slices, end = groups * (job + 1) / plane.slices;
    libyuv::ScalePlane(
        plane.from + static_cast<std::ptrdiff_t>(first) * scale.unitSource * plane.fromStride,
        plane.fromStride, scale.sourceWidth, (end - first) * scale.unitSource,
        plane.to + static_cast<std::ptrdiff_t>(first) * scale.unit * plane.toStride, plane.toStride,
        scale.width, (end - first) * scale.unit, libyuv::kFilterBox);
  });

  const int outBands = std::min(bands_, chromaHeight);
  runBands(outBands, ticket, [&](int band, int) {
    const int first = chromaHeight * band / outBands;
    const int rows = chromaHeight * (band + 1) / outBands - first;
    libyuv::MergeUVPlane(outU_.data() + first * chromaStride, chromaStride,
                         outV_.data() + first * chromaStride, chromaStride,
                         output.plane(1) + static_cast<std::ptrdiff_t>(first) * output.stride(1),
                         output.stride(1), chromaWidth, rows);
  });
}

}  // namespace tessaranth
