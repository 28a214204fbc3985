/*
 * Checks how an H.264 or HEVC stream with start codes is cut into units and turned into what a
 * decoder takes: length-prefixed data, parameter sets, a format and samples. The first tests use
 * short hand-written streams and compare results as hex text. The later ones take real parameter
 * sets from small encoded clips, which are made once and shared, and open the decoder with them.
 * Tests of refused sets also capture standard error, to tell a silent refusal from a logged one.
 */
#include "stream/annex_b.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/video_clip.h"

namespace tessaranth {
namespace {

// The initialiser runs before `main`, so the variable is set before any test body starts. Only
// that side effect matters; the value itself is not read.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

Bytes hexBytes(const char* text) {
  std::string digits;
  for (const char* c = text; *c; ++c) {
    if (*c != ' ') digits += *c;
  }
  // The result is dereferenced unchecked, so the literals must be valid hex once the spaces are
  // gone.
  return *fromHex(digits);
}

// The program's own lines of a piece of work (libavcodec may write its own beside them).
template <typename Work>
std::string ownLines(Work&& work) {
  ::testing::internal::CaptureStderr();
  work();
  const std::string text = ::testing::internal::GetCapturedStderr();
  std::string lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // A last line without a newline makes `find` return npos; `min` turns that into the end of the
    // text, so the line is still examined and the loop ends.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (text.compare(start, 7, "[host] ") == 0) lines += text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> hexes(const std::vector<Bytes>& list) {
  std::vector<std::string> out;
  for (const Bytes& bytes : list) out.push_back(hex(bytes));
  return out;
}

// The low five bits of a unit's first byte are its H.264 type: 0x09 is a delimiter (9), 0x67 a
// sequence set (7), 0x68 a picture set (8), 0x65 a key slice (5) and 0x41 another slice (1).
constexpr const char* kH264 =
    "00 00 00 01 09 F0 00 00 00 01 67 42 00 1F 00 00 01 68 CE 38 80 00 00 00 01 65 88 84 00 00 "
    "00 01 41 9A 00 00";
// In HEVC the type is bits 1 to 6 of the first byte: 0x46 is a delimiter (35), 0x44 a picture set
// (34), 0x40 a video set (32), 0x42 a sequence set (33) and 0x26 a key slice (19).
constexpr const char* kHevc =
    "00 00 00 01 46 01 50 00 00 00 01 44 01 C1 00 00 00 01 40 01 0C 00 00 00 01 42 01 01 00 00 "
    "00 01 26 01 AF 11";

TEST(AnnexBTest, UnitsAreFoundBehindBothStartCodes) {
  struct Case {
    const char* what;
    const char* data;
    std::vector<std::string> units;
  };
  // Zeros before a start code belong to the code or are padding, so they are cut from the unit in
  // front. In "00 00 01 00 00 00 00 01 65" this leaves nothing of the first unit, and only "65" is
  // reported. A zero followed by other data, as in "65 00 88", is kept.
  const Case cases[] = {
      {"H.264 access unit, 3- and 4-byte codes, trailing zeros dropped",
       kH264,
       {"09f0", "6742001f", "68ce3880", "658884", "419a"}},
      {"HEVC parameter sets out of order",
       kHevc,
       {"460150", "4401c1", "40010c", "420101", "2601af11"}},
      {"no start code", "01 02 03", {}},
      {"two bytes", "00 00", {}},
      {"nothing", "", {}},
      {"a start code at the very end", "65 00 00 01", {}},
      {"bytes before the first code belong to no unit", "AA BB 00 00 01 65 77", {"6577"}},
      {"a unit of zeros only is not reported", "00 00 01 00 00 00 00 01 65", {"65"}},
      {"a zero inside a unit stays", "00 00 01 65 00 88 00 00 01 41", {"650088", "41"}},
  };
  for (const auto& c : cases) {
    const Bytes data = hexBytes(c.data);
    std::vector<Bytes> units;
    for (const auto& range : AnnexB::units(data)) {
      // Ranges are half-open offsets into `data`. The checks come before the copy, since building
      // iterators from a bad range would be undefined.
      ASSERT_LT(range.start, range.end) << c.what;
      ASSERT_LE(range.end, data.size()) << c.what;
      units.emplace_back(data.begin() + range.start, data.begin() + range.end);
    }
    EXPECT_EQ(hexes(units), c.units) << c.what;
  }
}

TEST(AnnexBTest, LengthPrefixedAndParameterSets) {
  struct Case {
    const char* what;
    const char* data;
    bool hevc;
    const char* lengthPrefixed;
    std::vector<std::string> sets;
  };
  // Each kept unit is preceded by its size as four big-endian bytes: "658884" becomes "00000003
  // 658884". The type must be masked before it is compared: 0xC6 shifted right by one is 0x63, and
  // its low six bits give 35, a delimiter. Read as HEVC, 0x67 and 0x68 are types 51 and 52,
  // neither sets nor delimiters, so both units stay in the data.
  const Case cases[] = {
      {"H.264: sets and delimiter dropped, slices kept",
       kH264,
       false,
       "00000003 658884 00000002 419a",
       {"6742001f", "68ce3880"}},
      {"HEVC: sets sorted by type whatever their order",
       kHevc,
       true,
       "000000042601af11",
       {"40010c", "420101", "4401c1"}},
      {"no start code", "01 02 03", false, "", {}},
      {"a later set replaces an earlier one",
       "00 00 01 67 01 00 00 01 67 02 00 00 01 68 03",
       false,
       "",
       {"6702", "6803"}},
      {"SEI goes through in order",
       "00 00 01 06 05 01 80 00 00 01 65 AA",
       false,
       "000000040605018000000002 65aa",
       {}},
      {"an HEVC delimiter with bit 7 set is dropped",
       "00 00 01 C6 01 00 00 01 02 01 D0",
       true,
       "00000003 0201d0",
       {}},
      {"H.264 bytes read as HEVC keep their units",
       "00 00 01 67 42 00 00 01 68 CE",
       true,
       "00000002674200000002 68ce",
       {}},
  };
  for (const auto& c : cases) {
    const Bytes data = hexBytes(c.data);
    // Passing the expected text through `hexBytes` and back removes its spaces, so the rows may be
    // grouped for reading.
    EXPECT_EQ(hex(AnnexB::lengthPrefixed(data, c.hevc)), hex(hexBytes(c.lengthPrefixed))) << c.what;
    EXPECT_EQ(hexes(AnnexB::parameterSets(data, c.hevc)), c.sets) << c.what;
  }
}

// The first call encodes both clips, whichever codec it asks for. They live until the program
// ends, so tests may hold references into them.
const test::VideoClip& smallClip(VideoCodec codec) {
  static const test::VideoClip h264 = test::encodeClip(VideoCodec::h264, 128, 128, 1);
  static const test::VideoClip hevc = test::encodeClip(VideoCodec::hevc, 128, 128, 1);
  return codec == VideoCodec::hevc ? hevc : h264;
}

TEST(AnnexBTest, TheEncodersSetsMakeAFormatThatOpensTheDecoder) {
  for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
    const test::VideoClip& clip = smallClip(codec);
    // HEVC needs a video, a sequence and a picture set, in that order; H.264 has no video set.
    ASSERT_EQ(clip.parameterSets.size(), codec == VideoCodec::hevc ? 3u : 2u);
    const auto format = AnnexB::format(codec, clip.parameterSets);
    ASSERT_TRUE(format) << displayName(codec);
    EXPECT_EQ(format->codec,
              codec == VideoCodec::hevc ? CompressionCodec::hevc : CompressionCodec::h264);
    EXPECT_EQ(format->parameterSets, clip.parameterSets);
    // The avcC or hvcC made from them opens, and the key frame decodes against it.
    auto opened = VideoDecoder::open(*format, {});
    // This has to stop the test on failure, because `std::get` on the other alternative would
    // throw.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<VideoDecoder>>(opened));
    auto& decoder = std::get<std::unique_ptr<VideoDecoder>>(opened);
    auto picture = decoder->decode(clip.sample(0));
    ASSERT_TRUE(std::holds_alternative<DecodedFrame>(picture)) << displayName(codec);
    EXPECT_EQ(std::get<DecodedFrame>(picture).width(), 128);
  }
}

// A missing set is expected to be refused quietly, unlike sets that are complete in number but bad
// in content, which the next test covers.
TEST(AnnexBTest, TooFewSetsGiveNoFormatWithoutALine) {
  const auto& h264 = smallClip(VideoCodec::h264).parameterSets;
  const auto& hevc = smallClip(VideoCodec::hevc).parameterSets;
  EXPECT_EQ(ownLines([&] {
              EXPECT_FALSE(AnnexB::format(VideoCodec::h264, {h264[0]}));
              EXPECT_FALSE(AnnexB::format(VideoCodec::hevc, {hevc[0], hevc[1]}));
              EXPECT_FALSE(AnnexB::format(VideoCodec::hevc, {}));
            }),
            "");
}

TEST(AnnexBTest, SetsTheDecoderRefusesLogTheBadSetsLine) {
  const auto& h264 = smallClip(VideoCodec::h264).parameterSets;
  const auto& hevc = smallClip(VideoCodec::hevc).parameterSets;
  struct Case {
    const char* what;
    VideoCodec codec;
    std::vector<Bytes> sets;
  };
  // Every row has the right number of sets for its codec, two or three, so the refusal must come
  // from their content.
  const Case cases[] = {
      {"an SPS cut to 2 bytes",
       VideoCodec::h264,
       {Bytes(h264[0].begin(), h264[0].begin() + 2), h264[1]}},
      {"two picture sets", VideoCodec::h264, {h264[1], h264[1]}},
      {"H.264 sets as HEVC", VideoCodec::hevc, {h264[0], h264[1], h264[1]}},
      {"an HEVC SPS cut to 4 bytes",
       VideoCodec::hevc,
       {hevc[0], Bytes(hevc[1].begin(), hevc[1].begin() + 4), hevc[2]}},
  };
  for (const auto& c : cases) {
    // `MatchesRegex` has to match the whole text, and the pattern holds a single newline at its
    // end, so exactly one line may be logged. The reason in brackets must start with a capital and
    // go on in lower-case letters and spaces.
    EXPECT_THAT(
        ownLines([&] { EXPECT_FALSE(AnnexB::format(c.codec, c.sets)) << c.what; }),
        ::testing::MatchesRegex("\\[host\\] phone: bad parameter sets \\([A-Z][a-z ]+\\)\n"))
        << c.what;
  }
}

TEST(AnnexBTest, SamplesCarryTheFormatTimeAndSyncFlag) {
  const auto format = AnnexB::format(VideoCodec::h264, smallClip(VideoCodec::h264).parameterSets);
  ASSERT_TRUE(format);
  // Empty data gives no sample, even with a valid format.
  EXPECT_FALSE(AnnexB::sample({}, *format, 5, true));
  for (bool key : {true, false}) {
    const auto sample = AnnexB::sample(hexBytes("00000002 41 9A"), *format, 123456789, key);
    ASSERT_TRUE(sample);
    EXPECT_EQ(hex(sample->data), "00000002419a");
    EXPECT_EQ(sample->notSync, !key);
    EXPECT_EQ(sample->ptsMicros, 123456789u);
    EXPECT_EQ(sample->parameterSets, format->parameterSets);
  }
}

}  // namespace
}  // namespace tessaranth
