#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/compression_session.h"
#include "platform/video_decoder.h"
#include "stream/video_codec.h"
#include "wire/bytes.h"

namespace tessaranth {

// Turns H.264 and HEVC video in Annex B form (every NAL unit behind a start code 00 00 01 or
// 00 00 00 01) into what the decoder layer takes: units behind 4-byte big-endian lengths, the
// parameter sets on their own, a checked video format and a compressed sample. The phone's
// video arrives in this form, and the viewer's video uses the same helpers. Pure functions
// (apart from the decoder check, and format()'s log line); any thread.
struct AnnexB {
  AnnexB() = delete;

  // A unit's bytes, start code excluded: [start, end) from the first byte of the data.
  struct Range {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Range&) const = default;
  };

  // The units in order of appearance. Trailing zero bytes of a unit are not part of it, bytes
  // before the first start code belong to none, and a unit of zeros only is not reported.
  static std::vector<Range> units(ByteView data);
  // The units behind 4-byte lengths, parameter sets and access unit delimiters dropped.
  static Bytes lengthPrefixed(ByteView data, bool hevc);
  // One unit per parameter-set type present (a later one replaces an earlier one), in
  // ascending type order: [SPS, PPS] for H.264, [VPS, SPS, PPS] for HEVC.
  static std::vector<Bytes> parameterSets(ByteView data, bool hevc);
  // Parameter sets that give no format: too few of them (fewer than 2 for H.264, 3 for HEVC),
  // or sets the decoder refused, with its reason in words ("Invalid data found when processing
  // input").
  struct Refused {
    bool tooFew = false;
    std::string reason;
  };
  // The format of `parameterSets`, checked by opening a software decoder with them, or why
  // there is none. Logs nothing: the caller says it, as often as it sees fit.
  static std::variant<VideoFormat, Refused> check(VideoCodec codec,
                                                  std::vector<Bytes> parameterSets);
  // check() that gives nothing for refused sets, and logs "phone: bad parameter sets (<the
  // decoder's reason>)" for sets the decoder refused.
  static std::optional<VideoFormat> format(VideoCodec codec, std::vector<Bytes> parameterSets);
  // A sample of length-prefixed `data` in `format`, with its presentation time and "not a sync
  // sample" for a frame that is not a key frame; nothing for empty data.
  static std::optional<CompressedSample> sample(Bytes data, const VideoFormat& format,
                                                std::uint64_t ptsMicros, bool key);
};

}  // namespace tessaranth
