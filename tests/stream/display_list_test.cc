/*
 * Checks the pure functions behind the display list sent to a peer: building the JSON message,
 * ordering, resolving a stored choice, and finding the display under a rectangle. The second half
 * covers how a display gets its identity from X output data: the monitor name in the EDID, a
 * stable UUID, the built-in test and the combined description. Inputs and results are plain values
 * with no display server behind them, so each table can be read as the rule itself.
 */
#include "stream/display_list.h"

#include <gtest/gtest.h>

#include "platform/displays_edid.h"
#include "stream/display_identity.h"

namespace tessaranth {
namespace {

StreamDisplay display(DisplayId id, Rect frame) {
  StreamDisplay d;
  d.id = id;
  d.frame = frame;
  d.name = "Display";
  return d;
}

std::vector<DisplayId> ids(const std::vector<StreamDisplay>& displays) {
  std::vector<DisplayId> result;
  for (const auto& d : displays) result.push_back(d.id);
  return result;
}

TEST(DisplayListTest, TheWorkedMessageBytes) {
  StreamDisplay builtin;
  builtin.id = 1;
  builtin.uuid = "AAAA";
  builtin.name = "Built-in Retina Display";
  builtin.frame = {0, 0, 2056, 1329};
  builtin.pixelWidth = 4112;
  builtin.pixelHeight = 2658;
  builtin.main = true;
  builtin.builtin = true;
  // The text is compared whole, so the order of the keys, which is alphabetical, and the absence
  // of spaces count too. A missing preferred UUID is sent as an empty string, not left out.
  EXPECT_EQ(
      stringOf(DisplayList::message({builtin}, 1, std::nullopt, false)),
      R"({"displays":[{"builtin":true,"h":1329,"id":1,"main":true,"name":"Built-in Retina Display","ph":2658,"pw":4112,"uuid":"AAAA","w":2056,"x":0,"y":0}],"preferred":"","selectable":false,"showing":1})");

  // Frames round halves away from zero; a display that is not listed is shown as 0.
  auto odd = display(7, {-1920.5, 0.4, 1919.5, 1080.5});
  auto text = stringOf(DisplayList::message({odd}, 9, "BBBB", true));
  EXPECT_NE(text.find(R"("x":-1921,"y":0)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("h":1081,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("w":1920,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("preferred":"BBBB","selectable":true,"showing":0})"), std::string::npos)
      << text;
}

TEST(DisplayListTest, OrderIsLeftToRightThenTopFirstThenById) {
  EXPECT_EQ(ids(DisplayList::ordered(
                {display(2, {1920, 0, 1920, 1080}), display(1, {0, 0, 1920, 1080})})),
            (std::vector<DisplayId>{1, 2}));
  EXPECT_EQ(ids(DisplayList::ordered(
                {display(1, {0, 1080, 1920, 1080}), display(2, {0, 0, 1920, 1080})})),
            (std::vector<DisplayId>{2, 1}));
  // Both displays share the same corner, so the id decides; the larger frame of display 3 plays no
  // part.
  EXPECT_EQ(
      ids(DisplayList::ordered({display(5, {0, 0, 800, 600}), display(3, {0, 0, 1920, 1080})})),
      (std::vector<DisplayId>{3, 5}));
}

TEST(DisplayListTest, ChoicesResolveByUuidFirst) {
  const std::vector<std::pair<DisplayId, std::string>> among = {{1, "AAAA"}, {2, "BBBB"}};
  struct Case {
    DisplayChoice choice;
    std::optional<DisplayId> expected;
  };
  const Case cases[] = {
      {DisplayChoice("BBBB", 1), 2},
      {DisplayChoice(std::nullopt, 2), 2},
      {DisplayChoice("CCCC", 2), std::nullopt},  // unplugged: never another display by its id
      {DisplayChoice(std::nullopt, 3), std::nullopt},
      {DisplayChoice(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayList::resolve(c.choice, among), c.expected);
}

TEST(DisplayListTest, DisplaySelectObjects) {
  struct Case {
    const char* text;
    DisplayChoice expected;
  };
  // Input of the wrong type or shape counts as absent instead of raising an error. A whole number
  // above 32 bits keeps its low bits, so 4294967297, which is 2^32 + 1, gives 1. A floating-point
  // number is cut to its whole part and capped, so 2.9 gives 2 and 1e300 gives 0xFFFFFFFF. A
  // negative id gives no choice.
  const Case cases[] = {
      {R"({"uuid":"BBBB","id":2})", DisplayChoice("BBBB", 2)},
      {R"({"uuid":"","id":0})", DisplayChoice()},
      {R"({})", DisplayChoice()},
      {R"({"id":-5})", DisplayChoice()},
      {R"({"id":4294967297})", DisplayChoice(std::nullopt, 1)},
      {R"({"id":2.9})", DisplayChoice(std::nullopt, 2)},
      {R"({"id":1e300})", DisplayChoice(std::nullopt, 0xFFFFFFFF)},
      {R"({"id":"2","uuid":5})", DisplayChoice()},
      {R"({"id":true})", DisplayChoice()},
      {R"([1])", DisplayChoice()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayChoice::fromJson(JsonValue::parse(c.text)), c.expected) << c.text;
  }
  EXPECT_TRUE(DisplayChoice("", 0).empty());
}

TEST(DisplayListTest, TheDisplayARectangleBelongsTo) {
  const std::vector<std::pair<DisplayId, Rect>> two = {{1, {0, 0, 1920, 1080}},
                                                       {2, {1920, 0, 1920, 1080}}};
  struct Case {
    Rect rect;
    std::optional<DisplayId> expected;
  };
  // The largest overlap wins. The rectangle at 1800 ends at 2200, with 120 of its width on the
  // left and 280 on the right. The one at 1820 ends at 2020 and has 100 on each side, so list
  // order decides. Without overlap the nearest display is taken, and only an empty list gives no
  // answer.
  const Case cases[] = {
      {{2000, 100, 400, 300}, 2},  {{1800, 100, 400, 300}, 2},  // 280 of 400 on the right one
      {{1700, 100, 400, 300}, 1},  // 220 on the left one, 180 on the right
      {{1820, 100, 200, 300}, 1},  // equal parts: the earliest wins
      {{5000, 100, 100, 100}, 2},  // outside: the nearest
      {{-500, -500, 100, 100}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayList::displayFor(c.rect, two), c.expected) << c.rect.x;
  }
  EXPECT_EQ(DisplayList::displayFor({5000, 0, 10, 10}, {{4, {0, 0, 10, 10}}}), 4u);
  EXPECT_EQ(DisplayList::displayFor({0, 0, 10, 10}, {}), std::nullopt);
}

// Builds the smallest block the name parser accepts. An EDID base block has 128 bytes, with
// 18-byte descriptors starting at 54, so the second one starts at 72. Byte 3 of a descriptor is
// its tag, and the text takes the 13 bytes from offset 5. A shorter name ends with 0x0A and is
// padded with spaces. The name must not exceed 13 characters, or the copy would run past its
// descriptor.
std::vector<std::uint8_t> edidWithName(const std::string& name) {
  std::vector<std::uint8_t> edid(128, 0);
  const std::uint8_t header[] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::copy(std::begin(header), std::end(header), edid.begin());
  // Descriptor 1 is a serial number, descriptor 2 the name.
  edid[54 + 3] = 0xFF;
  std::uint8_t* d = &edid[72];
  d[3] = 0xFC;
  std::fill(d + 5, d + 18, ' ');
  std::copy(name.begin(), name.end(), d + 5);
  if (name.size() < 13) d[5 + name.size()] = 0x0A;
  return edid;
}

TEST(DisplayIdentityTest, TheEdidNameDescriptor) {
  EXPECT_EQ(edidMonitorName(edidWithName("DELL U2720Q")), "DELL U2720Q");
  // Thirteen characters fill the field and leave no room for the 0x0A, so the parser has to stop
  // at the field's end.
  EXPECT_EQ(edidMonitorName(edidWithName("ABCDEFGHIJKLM")), "ABCDEFGHIJKLM");
  auto broken = edidWithName("X");
  // A wrong first header byte and a block one byte short each give an empty name, the same result
  // as no EDID at all.
  broken[0] = 1;
  EXPECT_EQ(edidMonitorName(broken), "");
  auto shortBlock = edidWithName("X");
  shortBlock.resize(127);
  EXPECT_EQ(edidMonitorName(shortBlock), "");
  EXPECT_EQ(edidMonitorName({}), "");
}

TEST(DisplayIdentityTest, UuidBuiltinAndName) {
  auto fromName = displayUuid({}, "HDMI-1");
  ASSERT_EQ(fromName.size(), 36u);
  for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(fromName[dash], '-');
  // No lower-case hex digits: the UUID is written in upper case, which matters where it is
  // compared as text.
  EXPECT_EQ(fromName.find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(fromName, displayUuid({}, "HDMI-1"));
  EXPECT_NE(fromName, displayUuid({}, "HDMI-2"));
  // The EDID decides when present, whatever the port.
  auto edid = edidWithName("DELL U2720Q");
  EXPECT_EQ(displayUuid(edid, "HDMI-1"), displayUuid(edid, "DP-3"));
  // The UUID is the first 16 bytes of SHA-256, here of "abc".
  EXPECT_EQ(displayUuid({}, "abc"), "BA7816BF-8F01-CFEA-4141-40DE5DAE2223");

  for (const char* name : {"eDP-1", "eDP1", "LVDS-1", "lvds", "DSI-1"}) {
    EXPECT_TRUE(isBuiltinOutput(name)) << name;
  }
  // DP-1 is external although eDP-1 contains it, so a search for DP anywhere in the name would not
  // do.
  for (const char* name : {"HDMI-1", "DP-1", "screen", "", "VIRTUAL1"}) {
    EXPECT_FALSE(isBuiltinOutput(name)) << name;
  }

  std::vector<XDisplayOutput> outputs = {
      {65, "HDMI-1", edid, "DELL U2720Q", 1920, 0, 3840, 2160, false},
      {66, "eDP-1", {}, "", 0, 0, 1920, 1200, false},
  };
  // The result follows the order of the ids asked for, not that of the outputs, and 99 is dropped
  // because no output has it. Output 66 has no EDID name, so it is called by its port, eDP-1.
  auto described = describe({66, 65, 99}, outputs);
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[0].name, "eDP-1");
  EXPECT_TRUE(described[0].builtin);
  EXPECT_FALSE(described[0].main);
  EXPECT_EQ(described[1].name, "DELL U2720Q");
  EXPECT_TRUE(described[1].main);  // no primary: the first output listed
  EXPECT_EQ(described[1].frame, (Rect{1920, 0, 3840, 2160}));
  EXPECT_EQ(described[1].pixelWidth, 3840);
  // An empty port name gives the same UUID, since the EDID alone decides it.
  EXPECT_EQ(described[1].uuid, displayUuid(edid, ""));

  outputs[1].primary = true;
  // With neither an EDID name nor a port name, the fixed name Display is used.
  outputs[1].name = "";
  described = describe({66}, outputs);
  EXPECT_TRUE(described[0].main);
  EXPECT_EQ(described[0].name, "Display");
}

}  // namespace
}  // namespace tessaranth
