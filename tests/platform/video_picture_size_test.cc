// The picture size a format's sequence set declares, on sets of the x264 and x265 tools and on
// hand-made and broken ones.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/video_decoder.h"
#include "support/crafted_h264.h"
#include "wire/bytes.h"

namespace tessaranth {
namespace {

// The check is non-fatal and hands back empty bytes, so a mistyped constant fails under its own
// text. Without it, a case that expects no size could pass merely because its hex never became
// bytes.
Bytes unhex(std::string_view text) {
  auto bytes = fromHex(text);
  EXPECT_TRUE(bytes) << text;
  return bytes.value_or(Bytes{});
}

struct SizeCase {
  // Also the suffix of the gtest test name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  std::string name;
  CompressionCodec codec;
  std::vector<std::string> sets;  // hexadecimal units, start codes left out
  std::optional<VideoDimensions> size;
};

// gtest finds this by argument-dependent lookup and prints the name in place of the struct's raw
// bytes.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class PictureSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PictureSizeTest, ReadsTheCroppedSizeOfTheSequenceSet) {
  VideoFormat format;
  format.codec = GetParam().codec;
  for (const std::string& set : GetParam().sets) format.parameterSets.push_back(unhex(set));
  // The optionals are compared whole, so a broken set must yield nothing: a size guessed from its
  // remains fails like a wrong one.
  EXPECT_EQ(pictureSize(format), GetParam().size);
}

// Sequence sets of the x264 and x265 tools (ultrafast, one frame of ffmpeg's test source).
constexpr const char* kH264_1080 = "6742c028da01e0089f97011000000300100000030028f1832a";
// Without chroma subsampling the crop is counted in single rows, not pairs. H.264 codes frames in
// 16-row blocks, so 1080 is 1088 less 8; a reader that doubled the offset here would take off 16
// and report 1072.
constexpr const char* kH264_1080High444 = "67f40028919680780227e27011000003000100000300028f1832a0";
constexpr const char* kH264_1366 = "6742c020da01581879bc0440000003004000000300a3c60ca8";
constexpr const char* kH264Pps = "68ce0fc8";
constexpr const char* kHevcVps = "40010c01ffff016000000300900000030000030078959409";
constexpr const char* kHevc1080 =
    "420101016000000300900000030000030078a003c0801107cb965654a4c2f016808000000300800000030084";
constexpr const char* kHevc1080Rext444 =
    "4201010408000003009e08000003000078900078100220f89cb2b2a5261780b7020200040000030004000003000"
    "420";
constexpr const char* kHevc1366 =
    "420101016000000300900000030000030078a002b080301cde595952930bc05a020000030002000003000210";
constexpr const char* kHevcPps = "4401c073c189";

// Blocks are 16 × 16 pixels, so 40 × 30 gives 640 × 480. The bytes become hex so that crafted sets
// pass through unhex like the constants.
std::string craftedSps(int widthInBlocks, int heightInBlocks) {
  return hex(test::craftH264(widthInBlocks, heightInBlocks).sps);
}

// The cut sets are prefixes of the whole ones above: 5 and 9 bytes of kH264_1080 (18 hex digits
// make 9 bytes) and 7 bytes of kHevc1080. Each cut falls between bytes, so unhex still accepts the
// text and it is pictureSize that meets the early end.
INSTANTIATE_TEST_SUITE_P(
    Sets, PictureSizeTest,
    ::testing::Values(
        // 1088 coded rows cropped to 1080.
        SizeCase{"h264_1920x1080",
                 CompressionCodec::h264,
                 {kH264_1080, kH264Pps},
                 VideoDimensions{1920, 1080}},
        SizeCase{"h264_high444_scaling_and_crop_units_of_one",
                 CompressionCodec::h264,
                 {kH264_1080High444, kH264Pps},
                 VideoDimensions{1920, 1080}},
        // 1376 coded columns cropped to 1366.
        SizeCase{"h264_1366x768",
                 CompressionCodec::h264,
                 {kH264_1366, kH264Pps},
                 VideoDimensions{1366, 768}},
        SizeCase{"h264_crafted_uncropped",
                 CompressionCodec::h264,
                 {craftedSps(40, 30)},
                 VideoDimensions{640, 480}},
        SizeCase{"hevc_1920x1080",
                 CompressionCodec::hevc,
                 {kHevcVps, kHevc1080, kHevcPps},
                 VideoDimensions{1920, 1080}},
        SizeCase{"hevc_rext_444",
                 CompressionCodec::hevc,
                 {kHevcVps, kHevc1080Rext444, kHevcPps},
                 VideoDimensions{1920, 1080}},
        SizeCase{"hevc_1366x768",
                 CompressionCodec::hevc,
                 {kHevcVps, kHevc1366, kHevcPps},
                 VideoDimensions{1366, 768}},
        SizeCase{"h264_crafted_smallest",
                 CompressionCodec::h264,
                 {craftedSps(1, 1)},
                 VideoDimensions{16, 16}},
        SizeCase{"no_sequence_set", CompressionCodec::h264, {kH264Pps}, std::nullopt},
        SizeCase{"no_sets", CompressionCodec::hevc, {}, std::nullopt},
        SizeCase{
            "h264_set_cut_before_the_size", CompressionCodec::h264, {"6742c028da"}, std::nullopt},
        SizeCase{"h264_set_cut_in_the_window",
                 CompressionCodec::h264,
                 {std::string(kH264_1080).substr(0, 18)},
                 std::nullopt},
        SizeCase{"hevc_set_cut_in_the_profile",
                 CompressionCodec::hevc,
                 {kHevcVps, "42010101600000", kHevcPps},
                 std::nullopt},
        // The sets of the other codec: no set of the asked codec's sequence type.
        SizeCase{
            "hevc_sets_read_as_h264", CompressionCodec::h264, {kHevcVps, kHevcPps}, std::nullopt}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tessaranth
