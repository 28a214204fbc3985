// The picture size of a format, read from its sequence parameter set: the fields up to the
// cropping window (H.264) or conformance window (HEVC), nothing after them.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/video_decoder.h"

namespace tessaranth {
namespace {

// Reads bits of a unit's payload with the emulation prevention bytes removed; every read past
// the end, and every exp-Golomb code longer than 32 bits, leaves the reader failed.
class BitReader {
 public:
  // Copies the payload without the 3 that follows two zero bytes: 00 00 03 01 becomes 00 00 01.
  // The count restarts after a dropped byte, and the header bytes never count towards it.
  explicit BitReader(const std::vector<std::uint8_t>& unit, std::size_t headerBytes) {
    int zeros = 0;
    for (std::size_t i = headerBytes; i < unit.size(); ++i) {
      const std::uint8_t byte = unit[i];
      if (zeros >= 2 && byte == 3) {
        zeros = 0;
        continue;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      bytes_.push_back(byte);
    }
  }

  bool failed() const { return failed_; }

  // Most significant bit first. Past the end it yields zeros instead of stopping, so callers can
  // read a run of fields and ask failed() once, before they trust any of them.
  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | bit();
    return value;
  }
  void skip(int count) {
    for (int i = 0; i < count; ++i) bit();
  }
  // ue(v), at most 2^32 - 2.
  std::uint32_t ue() {
    int zeros = 0;
    while (!failed_ && bit() == 0) {
      // 31 leading zeros is the most whose value still fits 32 bits; a longer code fails the
      // reader, which also bounds the loop.
      if (++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    if (failed_) return 0;
    // The loop has already taken the 1 that ends the zeros. For 00101, zeros is 2 and the two bits
    // left are 01, so the value is 3 + 1 = 4.
    const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + bits(zeros);
    return static_cast<std::uint32_t>(value);
  }
  // se(v).
  std::int64_t se() {
    const std::uint32_t code = ue();
    // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 give 1, -1, 2, -2. The
    // result is 64 bits wide because the largest codes halve to values near 2^31.
    return code % 2 ? static_cast<std::int64_t>(code / 2) + 1
                    : -static_cast<std::int64_t>(code / 2);
  }

 private:
  std::uint32_t bit() {
    if (failed_ || position_ >= bytes_.size() * 8) {
      failed_ = true;
      return 0;
    }
    const std::uint32_t value = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
    ++position_;
    return value;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool failed_ = false;
};

// The size left after cropping a coded size by window offsets in units of (unitX, unitY).
std::optional<VideoDimensions> cropped(std::uint64_t width, std::uint64_t height,
                                       std::uint64_t unitX, std::uint64_t unitY,
                                       const std::uint64_t (&window)[4]) {
  // The window is left, right, top, bottom. Each offset is below 2^32 and a unit is at most 4, so
  // neither sum nor product overflows 64 bits.
  const std::uint64_t cutX = (window[0] + window[1]) * unitX;
  const std::uint64_t cutY = (window[2] + window[3]) * unitY;
  constexpr std::uint64_t kLargest = 1 << 16;
  // A cut as large as the picture is refused, so the subtractions below can't wrap and leave at
  // least one pixel. The upper bound makes the casts to int fit.
  if (width == 0 || height == 0 || width > kLargest || height > kLargest || cutX >= width ||
      cutY >= height) {
    return std::nullopt;
  }
  return VideoDimensions{static_cast<int>(width - cutX), static_cast<int>(height - cutY)};
}

std::optional<VideoDimensions> h264Size(const std::vector<std::uint8_t>& sps) {
  // An H.264 unit has a one-byte header, which the reader leaves out.
  BitReader r(sps, 1);
  const std::uint32_t profile = r.bits(8);
  r.skip(16);  // constraint flags, level
  r.ue();      // seq_parameter_set_id
  std::uint32_t chromaFormat = 1;
  bool separatePlanes = false;
  // Only these profiles carry the chroma, bit depth and scaling fields. For the others the bits
  // that follow are already the frame number field, and the chroma format stays 1 (4:2:0).
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: {
      chromaFormat = r.ue();
      if (chromaFormat > 3) return std::nullopt;
      if (chromaFormat == 3) separatePlanes = r.bits(1);
      r.ue();     // bit depth of luma
      r.ue();     // and of chroma
      r.skip(1);  // lossless bypass
      if (r.bits(1)) {
        // The scaling lists aren't kept, but their length depends on their content, so they must
        // be walked to find the next field. The first six have 16 entries, the others 64.
        const int lists = chromaFormat != 3 ? 8 : 12;
        for (int i = 0; i < lists && !r.failed(); ++i) {
          if (!r.bits(1)) continue;
          const int size = i < 6 ? 16 : 64;
          std::int64_t last = 8;
          std::int64_t next = 8;
          for (int j = 0; j < size && !r.failed(); ++j) {
            // Once next is 0 the list holds no more deltas, so reading on would eat the following
            // fields. The double modulo keeps negative sums in 0 to 255: 8 with a delta of -10
            // gives 254.
            if (next != 0) next = ((last + r.se()) % 256 + 256) % 256;
            if (next != 0) last = next;
          }
        }
      }
      break;
    }
    default:
      break;
  }
  r.ue();  // log2_max_frame_num_minus4
  const std::uint32_t pocType = r.ue();
  if (pocType == 0) {
    r.ue();
  } else if (pocType == 1) {
    r.skip(1);
    r.se();
    r.se();
    const std::uint32_t cycle = r.ue();
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle && !r.failed(); ++i) r.se();
  } else if (pocType != 2) {
    return std::nullopt;
  }
  r.ue();     // max_num_ref_frames
  r.skip(1);  // gaps allowed
  const std::uint64_t widthInBlocks = std::uint64_t{r.ue()} + 1;
  const std::uint64_t heightInUnits = std::uint64_t{r.ue()} + 1;
  const bool framesOnly = r.bits(1);
  if (!framesOnly) r.skip(1);  // adaptive frame/field
  r.skip(1);                   // direct 8x8 inference
  std::uint64_t window[4] = {0, 0, 0, 0};
  if (r.bits(1)) {
    for (std::uint64_t& offset : window) offset = r.ue();
  }
  // One check covers every read above, since a failed reader stays failed.
  if (r.failed()) return std::nullopt;
  const std::uint32_t arrayType = separatePlanes ? 0 : chromaFormat;
  const std::uint64_t unitX = arrayType == 1 || arrayType == 2 ? 2 : 1;
  // With field coding, a height unit and a crop unit both count double. For 4:2:0 frames, 120 by
  // 68 blocks make 1920 x 1088, and a bottom offset of 4 cuts 4 * 2 lines, leaving 1080.
  const std::uint64_t unitY = (arrayType == 1 ? 2 : 1) * (framesOnly ? 1 : 2);
  return cropped(widthInBlocks * 16, heightInUnits * 16 * (framesOnly ? 1 : 2), unitX, unitY,
                 window);
}

std::optional<VideoDimensions> hevcSize(const std::vector<std::uint8_t>& sps) {
  // An HEVC unit has a two-byte header.
  BitReader r(sps, 2);
  r.skip(4);  // sps_video_parameter_set_id
  const std::uint32_t subLayers = r.bits(3);
  r.skip(1);  // temporal id nesting
  // profile_tier_level: the general profile (88 bits) and level (8), then the sub-layers'.
  r.skip(96);
  // subLayers comes from three bits, so it is at most 7 and stays inside these arrays.
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  for (std::uint32_t i = 0; i < subLayers; ++i) {
    profilePresent[i] = r.bits(1);
    levelPresent[i] = r.bits(1);
  }
  // With any sub-layer present, the flags are padded to eight pairs: two sub-layers use 4 bits and
  // 12 are skipped. With none there is no padding at all.
  if (subLayers > 0) r.skip(2 * static_cast<int>(8 - subLayers));
  for (std::uint32_t i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) r.skip(88);
    if (levelPresent[i]) r.skip(8);
  }
  r.ue();  // sps_seq_parameter_set_id
  const std::uint32_t chromaFormat = r.ue();
  if (chromaFormat > 3) return std::nullopt;
  bool separatePlanes = false;
  if (chromaFormat == 3) separatePlanes = r.bits(1);
  // HEVC gives the size in pixels, not in blocks as H.264 does.
  const std::uint64_t width = r.ue();
  const std::uint64_t height = r.ue();
  std::uint64_t window[4] = {0, 0, 0, 0};
  if (r.bits(1)) {
    for (std::uint64_t& offset : window) offset = r.ue();
  }
  if (r.failed()) return std::nullopt;
  const std::uint32_t arrayType = separatePlanes ? 0 : chromaFormat;
  const std::uint64_t unitX = arrayType == 1 || arrayType == 2 ? 2 : 1;
  const std::uint64_t unitY = arrayType == 1 ? 2 : 1;
  return cropped(width, height, unitX, unitY, window);
}

}  // namespace

std::optional<VideoDimensions> pictureSize(const VideoFormat& format) {
  const bool hevc = format.codec == CompressionCodec::hevc;
  for (const std::vector<std::uint8_t>& set : format.parameterSets) {
    if (set.empty()) continue;
    // The unit type sits in different bits of the first byte: 0x67 & 0x1F is 7 for H.264, and
    // (0x42 >> 1) & 0x3F is 33 for HEVC.
    const int type = hevc ? (set[0] >> 1) & 0x3F : set[0] & 0x1F;
    if (type == (hevc ? 33 : 7)) return hevc ? hevcSize(set) : h264Size(set);
  }
  return std::nullopt;
}

}  // namespace tessaranth
