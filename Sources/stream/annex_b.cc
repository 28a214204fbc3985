/*
 * Splits Annex B video into NAL units and repacks them for a decoder. units() is the one scanner:
 * lengthPrefixed() uses its ranges to build frame data, parameterSets() to pick out the sets that
 * describe the stream. Those sets pass through check() or format() to become a VideoFormat, whose
 * sets sample() then attaches to a frame's data. Ranges are offsets into the caller's data and
 * mean nothing without it.
 */
#include "stream/annex_b.h"

#include <cstring>
#include <map>
#include <string>

#include "wire/log.h"

namespace tessaranth {
namespace {

// H.264 keeps the type in the low five bits (0x67 gives 7), HEVC in the six bits below the top one
// (0x42 gives 33).
int unitType(std::uint8_t header, bool hevc) { return hevc ? (header >> 1) & 0x3F : header & 0x1F; }

bool isParameterSet(int type, bool hevc) {
  return hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
}

// Parameter sets and access unit delimiters, which the format carries or the decoder needs not.
bool dropped(std::uint8_t header, bool hevc) {
  if (hevc) return (header & 0x78) == 0x40;  // types 32 to 35, whatever bit 7 says
  const int type = header & 0x1F;
  return type == 7 || type == 8 || type == 9;
}

}  // namespace

std::vector<AnnexB::Range> AnnexB::units(ByteView data) {
  std::vector<Range> found;
  const std::size_t count = data.size();
  if (count < 3) return found;
  std::optional<std::size_t> open;
  // Ends the open unit at `end`, less its trailing zeros. This also removes the extra zero of a
  // following four-byte start code, since the scan matches only that code's last three bytes.
  auto close = [&](std::size_t end) {
    const std::size_t start = *open;
    while (end > start && data[end - 1] == 0) --end;
    if (end > start) found.push_back({start, end});
  };
  // Every start code begins with a zero byte: memchr runs over the long stretches of a slice
  // without one far faster than a loop that looks at each byte.
  const std::uint8_t* bytes = data.data();
  std::size_t i = 0;
  while (i + 2 < count) {
    // The search stops at index count - 3, so the two bytes read after a hit are still inside the
    // data.
    const void* zero = std::memchr(bytes + i, 0, count - 2 - i);
    if (!zero) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes);
    if (bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      // Start codes back to back leave nothing between them, hence no unit. For 00 00 01 67 AA 00
      // 00 01 68 the scan closes [3, 5) here and [8, 9) after the loop.
      if (open && *open < i) close(i);
      open = i + 3;
      i += 3;
    } else {
      i += 1;
    }
  }
  if (open && *open < count) close(count);
  return found;
}

Bytes AnnexB::lengthPrefixed(ByteView data, bool hevc) {
  const std::vector<Range> found = units(data);
  Bytes out;
  // An upper bound: each unit gains four length bytes, and the start codes it loses are not
  // deducted.
  out.reserve(data.size() + 4 * found.size());
  for (const Range& unit : found) {
    // units() reports no empty range, so the header byte exists.
    if (dropped(data[unit.start], hevc)) continue;
    const auto length = static_cast<std::uint32_t>(unit.end - unit.start);
    out.push_back(static_cast<std::uint8_t>(length >> 24));
    out.push_back(static_cast<std::uint8_t>(length >> 16));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(unit.start),
               data.begin() + static_cast<std::ptrdiff_t>(unit.end));
  }
  return out;
}

std::vector<Bytes> AnnexB::parameterSets(ByteView data, bool hevc) {
  std::map<int, Bytes> byType;
  for (const Range& unit : units(data)) {
    const int type = unitType(data[unit.start], hevc);
    if (!isParameterSet(type, hevc)) continue;
    // A copy, so the sets outlive `data`.
    byType[type] = Bytes(data.begin() + static_cast<std::ptrdiff_t>(unit.start),
                         data.begin() + static_cast<std::ptrdiff_t>(unit.end));
  }
  std::vector<Bytes> sets;
  sets.reserve(byType.size());
  for (auto& [type, set] : byType) sets.push_back(std::move(set));
  return sets;
}

std::variant<VideoFormat, AnnexB::Refused> AnnexB::check(VideoCodec codec,
                                                         std::vector<Bytes> parameterSets) {
  const bool hevc = codec == VideoCodec::hevc;
  // Only the number of sets is tested here; whether their contents fit together is for the decoder
  // to say.
  if (parameterSets.size() < (hevc ? 3u : 2u)) return Refused{true, "too few parameter sets"};
  VideoFormat format;
  format.codec = hevc ? CompressionCodec::hevc : CompressionCodec::h264;
  format.parameterSets = std::move(parameterSets);
  // One thread is enough to read the sets; the decoder that shows the video is opened apart.
  VideoDecoder::Options check;
  check.sliceThreads = 1;
  // The opened decoder serves only as a test and goes away on return; the caller gets the format
  // alone.
  auto opened = VideoDecoder::open(format, check);
  if (const auto* error = std::get_if<VideoDecoder::Error>(&opened)) {
    // libavcodec's words for its error; its number only where it has none.
    return Refused{false,
                   !error->text.empty() ? error->text : "error " + std::to_string(error->code)};
  }
  return format;
}

std::optional<VideoFormat> AnnexB::format(VideoCodec codec, std::vector<Bytes> parameterSets) {
  auto checked = check(codec, std::move(parameterSets));
  if (auto* refused = std::get_if<Refused>(&checked)) {
    if (!refused->tooFew) Log::info("phone: bad parameter sets (" + refused->reason + ")");
    return std::nullopt;
  }
  return std::get<VideoFormat>(std::move(checked));
}

std::optional<CompressedSample> AnnexB::sample(Bytes data, const VideoFormat& format,
                                               std::uint64_t ptsMicros, bool key) {
  if (data.empty()) return std::nullopt;
  CompressedSample sample;
  sample.data = std::move(data);
  // The flag is the inverse of `key`. `data` must already be length-prefixed, as nothing here
  // converts it.
  sample.notSync = !key;
  sample.ptsMicros = ptsMicros;
  sample.parameterSets = format.parameterSets;
  return sample;
}

}  // namespace tessaranth
