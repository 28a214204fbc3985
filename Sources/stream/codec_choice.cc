/*
 * Decides by elimination: a missing "hevc" decoder settles it first, then an explicit setting, and
 * only "auto" considers the hardware.
 */
#include "stream/codec_choice.h"

namespace tessaranth {

VideoCodec chooseVideoCodec(std::string_view settingsCodec, const std::set<std::string>& decoders,
                            bool hevcInHardware) {
  if (!decoders.contains("hevc")) return VideoCodec::h264;
  if (settingsCodec == "hevc") return VideoCodec::hevc;
  if (settingsCodec != "auto") return VideoCodec::h264;
  // Without hardware HEVC, a peer listing both decoders gets H.264.
  return hevcInHardware || !decoders.contains("avc") ? VideoCodec::hevc : VideoCodec::h264;
}

}  // namespace tessaranth
