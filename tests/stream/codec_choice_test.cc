#include "stream/codec_choice.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

TEST(CodecChoiceTest, PeerDecodersSettingsAndEncodersGiveTheCodec) {
  struct Case {
    std::set<std::string> decoders;
    const char* codec;
    bool hevcInHardware;
    VideoCodec expected;
  };
  const Case cases[] = {
      // The peer decodes H.264 only: always H.264.
      {{"avc"}, "auto", false, VideoCodec::h264},
      {{"avc"}, "hevc", false, VideoCodec::h264},
      {{"avc"}, "hevc", true, VideoCodec::h264},
      // Both allowed: "auto" follows the encoder, "hevc" gets HEVC anyway.
      {{"avc", "hevc"}, "auto", false, VideoCodec::h264},
      {{"avc", "hevc"}, "auto", true, VideoCodec::hevc},
      {{"avc", "hevc"}, "hevc", false, VideoCodec::hevc},
      {{"avc", "hevc"}, "hevc", true, VideoCodec::hevc},
      // Anything else asks for H.264.
      {{"avc", "hevc"}, "h264", true, VideoCodec::h264},
      {{"avc", "hevc"}, "", true, VideoCodec::h264},
      // A peer that decodes HEVC alone gets it for "auto" even from software.
      {{"hevc"}, "auto", false, VideoCodec::hevc},
      {{}, "auto", true, VideoCodec::h264},
  };
  for (const Case& c : cases) {
    std::string decoders;
    for (const auto& d : c.decoders) decoders += d + " ";
    EXPECT_EQ(chooseVideoCodec(c.codec, c.decoders, c.hevcInHardware), c.expected)
        << "decoders " << decoders << "codec \"" << c.codec << "\" hardware " << c.hevcInHardware;
  }
}

}  // namespace
}  // namespace tessaranth
