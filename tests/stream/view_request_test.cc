/*
 * Checks how ViewRequest is written to and read from its binary payload, and how it is read from a
 * JSON object. Payloads are either cut or altered from one worked vector, or written field by
 * field so that values outside the accepted range can reach the parser. A refused input is
 * expected to give an empty optional, so the tables compare optionals or just whether a value is
 * present.
 */
#include "stream/view_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wire/byte_writer.h"

namespace tessaranth {
namespace {

// Four big-endian floats take bytes 0 to 15, the pixel width and height bytes 16 to 23, the flags
// byte 24 and the sequence bytes 25 and 26. For example, 0x0888 is 2184 and 0x06d6 is 1750.
const Bytes kWorked = {0x3e, 0x80, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x3e,
                       0x80, 0x00, 0x00, 0x3e, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x08, 0x88, 0x00, 0x00, 0x06, 0xd6, 0x01, 0x00, 0x00};

// Writes the fields without going through ViewRequest, and takes the pixel sizes unsigned so that
// 0xffffffff can be sent. Flags and sequence are always zero here.
Bytes payloadOf(float x, float y, float w, float h, std::uint32_t pw, std::uint32_t ph) {
  ByteWriter writer;
  writer.f32(x).f32(y).f32(w).f32(h).u32(pw).u32(ph).u8(0).u16(0);
  return std::move(writer).take();
}

// These fractions are exact in single precision, so they survive the trip through 32-bit floats
// and can be compared for equality.
ViewRequest worked() { return {{0.25, 0.5, 0.25, 0.125}, 2184, 1750, true, 0}; }

TEST(ViewRequestTest, WritesTheTwentySevenByteVectorAndReadsItBack) {
  EXPECT_EQ(worked().payload(), kWorked);
  EXPECT_EQ(ViewRequest::fromPayload(kWorked), worked());

  // The second check differs only in the sequence, which shows that it takes part in equality.
  ViewRequest numbered{{0.25, 0.5, 0.25, 0.125}, 2184, 1750, false, 4660};
  EXPECT_EQ(ViewRequest::fromPayload(numbered.payload()), numbered);
  EXPECT_NE(numbered, (ViewRequest{{0.25, 0.5, 0.25, 0.125}, 2184, 1750, false, 4661}));
}

TEST(ViewRequestTest, ARectangleWithNegativeSidesGoesBackOutAsTheSameBytes) {
  // Stored x, y, w, h are what the peer sent; only the planner normalises them.
  const Bytes sent = payloadOf(0.5f, 0.625f, -0.25f, -0.125f, 2184, 1750);
  auto request = ViewRequest::fromPayload(sent);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->payload(), sent);
  // The left edge is worked out on reading: 0.5 plus the width of -0.25 gives 0.25, while the
  // stored x stays 0.5.
  EXPECT_DOUBLE_EQ(request->rect.minX(), 0.25);
}

TEST(ViewRequestTest, TheFlagsAndSequenceAreOptionalAndExtraBytesIgnored) {
  struct Case {
    std::size_t length;
    std::optional<ViewRequest> expected;
  };
  // The first 24 bytes are required. Without the flags byte, moving is false; from 25 bytes on, it
  // comes from the vector's flags. At 26 bytes only one of the two sequence bytes is there, and
  // the request is still accepted with sequence 0.
  const Case cases[] = {
      {23, std::nullopt},
      {24, ViewRequest{{0.25, 0.5, 0.25, 0.125}, 2184, 1750, false, 0}},
      {25, ViewRequest{{0.25, 0.5, 0.25, 0.125}, 2184, 1750, true, 0}},
      {26, ViewRequest{{0.25, 0.5, 0.25, 0.125}, 2184, 1750, true, 0}},
      {27, worked()},
  };
  for (const auto& c : cases) {
    Bytes payload(kWorked.begin(), kWorked.begin() + c.length);
    EXPECT_EQ(ViewRequest::fromPayload(payload), c.expected) << c.length;
  }
  Bytes longer = kWorked;
  longer.insert(longer.end(), {0xff, 0xff});
  EXPECT_EQ(ViewRequest::fromPayload(longer), worked());
  Bytes flags = kWorked;
  flags[24] = 0xfe;  // only bit 0 counts
  EXPECT_EQ(ViewRequest::fromPayload(flags)->moving, false);
}

TEST(ViewRequestTest, TheSanityBoundsRefuseWhatThePlannerCannotUse) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    Bytes payload;
    bool accepted;
  };
  // Rows fall into four groups: non-finite numbers, sides under 0.001, rectangles that miss the
  // unit square, and pixel sizes outside the limits. Merely touching the square is not enough: x
  // -0.5 with width 0.5 ends at 0 and is refused, while x -0.49 ends at 0.01 and is accepted. A
  // pixel side of 16384 passes, but 0 and 16385 do not.
  const Case cases[] = {
      {payloadOf(nan, 0, 0.5f, 0.5f, 100, 100), false},
      {payloadOf(0, nan, 0.5f, 0.5f, 100, 100), false},
      {payloadOf(0, 0, nan, 0.5f, 100, 100), false},
      {payloadOf(0, 0, 0.5f, inf, 100, 100), false},
      {payloadOf(0, 0, 0.0009f, 0.5f, 100, 100), false},
      {payloadOf(0, 0, 0.5f, 0.0009f, 100, 100), false},
      // The single-precision 0.001 is a little above the double 0.001 it is compared with.
      {payloadOf(0, 0, 0.5f, 0.001f, 100, 100), true},
      {payloadOf(0, 0, 0.0011f, 0.0011f, 100, 100), true},
      {payloadOf(-0.5f, 0, 0.5f, 0.5f, 100, 100), false},
      {payloadOf(0, -0.5f, 0.5f, 0.5f, 100, 100), false},
      {payloadOf(-0.49f, -0.49f, 0.5f, 0.5f, 100, 100), true},
      {payloadOf(1.0f, 0, 0.5f, 0.5f, 100, 100), false},  // right edge 1.5
      {payloadOf(0, 1.0f, 0.5f, 0.5f, 100, 100), false},
      {payloadOf(0.99f, 0.99f, 0.5f, 0.5f, 100, 100), true},
      {payloadOf(0, 0, 1, 1, 0, 100), false},
      {payloadOf(0, 0, 1, 1, 100, 16385), false},
      {payloadOf(0, 0, 1, 1, 0xffffffff, 100), false},
      {payloadOf(0, 0, 1, 1, 16, 16), true},
      {payloadOf(0, 0, 1, 1, 16384, 16384), true},
      // A negative width is read on the standardised rectangle: 0.6 - 0.5 = 0.1 ... 0.6.
      {payloadOf(0.6f, 0, -0.5f, 0.5f, 100, 100), true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ViewRequest::fromPayload(cases[i].payload).has_value(), cases[i].accepted) << i;
  }
}

TEST(ViewRequestTest, TheViewObjectNeedsEveryKeyAsANumber) {
  // The object carries no flags or sequence, so moving is false and the sequence is 0.
  auto json = JsonValue::parse(R"({"x":0.25,"y":0.5,"w":0.25,"h":0.125,"pw":2184,"ph":1750})");
  EXPECT_EQ(ViewRequest::fromJson(&json),
            (ViewRequest{{0.25, 0.5, 0.25, 0.125}, 2184, 1750, false, 0}));
  // A fractional pixel count is cut, not rounded: 2184.9 gives 2184.
  auto fractional = JsonValue::parse(R"({"x":0,"y":0,"w":1,"h":1,"pw":2184.9,"ph":1750.0})");
  EXPECT_EQ(ViewRequest::fromJson(&fractional)->pixelWidth, 2184);

  // In order: a missing key, a string, a boolean, a zero width, a pixel width far too large and an
  // array. Strings and booleans are not converted to numbers, and the size bounds hold here too.
  for (const char* text : {R"({"x":0.25,"y":0.5,"w":0.25,"h":0.125,"pw":2184})",
                           R"({"x":"0.25","y":0.5,"w":0.25,"h":0.125,"pw":2184,"ph":1750})",
                           R"({"x":0.25,"y":0.5,"w":0.25,"h":0.125,"pw":true,"ph":1750})",
                           R"({"x":0.25,"y":0.5,"w":0,"h":0.125,"pw":2184,"ph":1750})",
                           R"({"x":0,"y":0,"w":1,"h":1,"pw":1e300,"ph":1750})", R"([1,2])"}) {
    auto value = JsonValue::parse(text);
    EXPECT_EQ(ViewRequest::fromJson(&value), std::nullopt) << text;
  }
  // A null pointer is an accepted argument and gives an empty result.
  EXPECT_EQ(ViewRequest::fromJson(nullptr), std::nullopt);
}

}  // namespace
}  // namespace tessaranth
