#pragma once

#include <set>
#include <string>
#include <string_view>

#include "stream/video_codec.h"

namespace tessaranth {

// The codec of a new picture. HEVC when the peer decodes it and asks for it ("hevc"); H.264 in
// every other case, except that "auto" still means HEVC where this computer encodes HEVC in
// hardware, or where the peer decodes HEVC and not H.264. Software HEVC cannot keep a 1080p
// stream at 60 frames a second with low latency here, so where both codecs are allowed a
// software-only host gives "auto" the faster stream.
VideoCodec chooseVideoCodec(std::string_view settingsCodec, const std::set<std::string>& decoders,
                            bool hevcInHardware);

}  // namespace tessaranth
