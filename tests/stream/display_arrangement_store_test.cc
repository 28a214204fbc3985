/*
 * Encodes a two-CRTC arrangement and a name to JSON text and decodes it again, expecting equal
 * values back, then damages that same text to see it refused.
 */
#include "stream/display_arrangement_store.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaranth {
namespace {

RandrArrangement twoCrtcs() {
  RandrArrangement a;
  a.width = 3840;
  a.height = 1080;
  a.mmWidth = 1016;
  a.mmHeight = 285;
  a.primary = 65;
  RandrCrtc first;
  first.crtc = 63;
  first.mode = 68;
  // The only negative x in the fixture; the refusal test finds the first CRTC by this value.
  first.x = -1;
  first.outputs = {65};
  first.transform.matrix = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536};
  first.width = 1920;
  first.height = 1080;
  RandrCrtc second = first;
  second.crtc = 64;
  second.x = 1920;
  second.outputs = {};
  a.crtcs = {first, second};
  return a;
}

TEST(DisplayArrangementStoreTest, ReadsBackWhatItWrites) {
  auto decoded = DisplayArrangementStore::decode(
      jsonObject(bytesOf(jsonText(DisplayArrangementStore::encode(twoCrtcs(), "m1")))));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->first, twoCrtcs());
  EXPECT_EQ(decoded->second, "m1");
}

// A number above the signed 64-bit range is not a small negative one: 2^64 - 1 once read as -1.
TEST(DisplayArrangementStoreTest, RefusesNumbersBeyondSixtyFourBits) {
  const std::string huge = "18446744073709551615";
  const std::string written = jsonText(DisplayArrangementStore::encode(twoCrtcs(), "m1"));
  // One swap hits a plain field, the other an entry inside the transform matrix. Both leave
  // well-formed JSON, so only the size of the number can cause the refusal, and the ASSERT_NE
  // stops a search that no longer matches from passing unnoticed.
  for (const std::string& from : {std::string("\"x\":-1"), std::string("[65536,0,0")}) {
    std::string changed = written;
    const auto at = changed.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    const std::string to = from[0] == '"' ? "\"x\":" + huge : "[" + huge + ",0,0";
    changed.replace(at, from.size(), to);
    EXPECT_FALSE(DisplayArrangementStore::decode(jsonObject(bytesOf(changed)))) << changed;
  }
}

}  // namespace
}  // namespace tessaranth
