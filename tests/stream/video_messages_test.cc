/*
 * Checks the exact bytes that VideoMessages builds for an encoded picture, with expected messages
 * written out by hand. One VideoMessages object is kept through a test because its frame counter
 * and the parameter sets it last announced decide what the next build returns. The static region
 * tag is also checked alone for sides that do not fit 16 bits.
 */
#include "stream/video_messages.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

const Bytes kParams = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce};
const Bytes kPicture = {0, 0, 0, 1, 0x65, 0x88, 0x84};

// Each byte of the default pts differs, so a swapped or dropped byte shows in the expected header.
EncodedFrame frame(bool key, Bytes params, std::uint64_t pts = 0x0102030405060708) {
  return {kPicture, key, pts, std::move(params)};
}

TEST(VideoMessagesTest, TheFirstKeyFrameBringsItsConfiguration) {
  VideoMessages messages;
  auto out = messages.build(frame(true, kParams), VideoCodec::h264, 1280, 720, false, {1280, 720},
                            Rect::unit());
  ASSERT_TRUE(out.config);
  // Codec byte 1, then width and height as big-endian 32-bit values: 1280 is 0x00000500 and 720 is
  // 0x000002D0. The parameter sets follow unchanged.
  Bytes config = {0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0xD0};
  config.insert(config.end(), kParams.begin(), kParams.end());
  EXPECT_EQ(*out.config, config);

  // Frame id 1 in four bytes, flags 0x01 for a key frame, then the eight-byte pts.
  Bytes expected = {0, 0, 0, 1, 0x01, 1, 2, 3, 4, 5, 6, 7, 8};
  expected.insert(expected.end(), kPicture.begin(), kPicture.end());
  EXPECT_EQ(out.frame, expected);
  EXPECT_EQ(out.id, 1u);

  // The same parameter sets, or none, bring no configuration; new ones do, and so does a new
  // encoder's first set.
  EXPECT_FALSE(
      messages.build(frame(true, kParams), VideoCodec::h264, 1280, 720, false, {}, {}).config);
  EXPECT_FALSE(messages.build(frame(false, {}), VideoCodec::h264, 1280, 720, false, {}, {}).config);
  const Bytes other = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xcf};
  auto changed = messages.build(frame(true, other), VideoCodec::hevc, 640, 360, false, {}, {});
  ASSERT_TRUE(changed.config);
  EXPECT_EQ((*changed.config)[0], 2);
  // Without this call the repeated set would bring no configuration. The frame counter is kept:
  // five builds used ids 1 to 5, so 6 is next.
  messages.forgetParameterSets();
  EXPECT_TRUE(messages.build(frame(true, other), VideoCodec::hevc, 640, 360, false, {}, {}).config);
  EXPECT_EQ(messages.nextFrameId(), 6u);
}

TEST(VideoMessagesTest, ARegionClientsFrameCarriesTheTag) {
  VideoMessages messages;
  auto out = messages.build(frame(false, {}, 7), VideoCodec::h264, 1512, 982, true, {3024, 1964},
                            {0.25, 0.5, 0.5, 0.25});
  // The 13-byte frame header has flags 0x02, for a region but no key frame. The 20-byte tag
  // follows: 3024 is 0x0BD0, 1964 is 0x07AC, then four big-endian floats, where 0.25 is 0x3E800000
  // and 0.5 is 0x3F000000.
  const Bytes header = {0, 0, 0,    1,    0x02, 0,    0,    0,    0,    0, 0,
                        0, 7, 0x0B, 0xD0, 0x07, 0xAC, 0x3E, 0x80, 0,    0, 0x3F,
                        0, 0, 0,    0x3F, 0,    0,    0,    0x3E, 0x80, 0, 0};
  ASSERT_EQ(out.frame.size(), header.size() + kPicture.size());
  EXPECT_EQ(Bytes(out.frame.begin(), out.frame.begin() + header.size()), header);
  EXPECT_EQ(Bytes(out.frame.begin() + header.size(), out.frame.end()), kPicture);
}

TEST(VideoMessagesTest, TagSidesAreClampedTo16Bits) {
  struct Case {
    Size screen;
    Bytes sides;
  };
  // Fractions are cut, so 1964.9 gives 1964; 70000 and 1e300 become 65535, while -5 and NaN become
  // 0. The limits must apply before conversion, since casting an out-of-range double to an integer
  // is undefined in C++.
  const Case cases[] = {
      {{70000, 1964.9}, {0xFF, 0xFF, 0x07, 0xAC}},
      {{-5, 0}, {0, 0, 0, 0}},
      {{std::numeric_limits<double>::quiet_NaN(), 1e300}, {0, 0, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    auto tag = VideoMessages::regionTag(c.screen, Rect::unit());
    ASSERT_EQ(tag.size(), 20u);
    EXPECT_EQ(Bytes(tag.begin(), tag.begin() + 4), c.sides) << c.screen.width;
  }
}

// The id after 0xFFFFFFFF is 0, not the 1 a new object starts with.
TEST(VideoMessagesTest, FrameIdsWrapToZero) {
  VideoMessages messages;
  messages.setNextFrameId(0xFFFFFFFF);
  EXPECT_EQ(messages.build(frame(false, {}), VideoCodec::h264, 16, 16, false, {}, {}).id,
            0xFFFFFFFFu);
  auto next = messages.build(frame(false, {}), VideoCodec::h264, 16, 16, false, {}, {});
  EXPECT_EQ(next.id, 0u);
  EXPECT_EQ(Bytes(next.frame.begin(), next.frame.begin() + 4), (Bytes{0, 0, 0, 0}));
}

}  // namespace
}  // namespace tessaranth
