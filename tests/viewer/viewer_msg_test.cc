/*
 * Checks the bytes the viewer sends for its input and control messages, and the arithmetic that
 * feeds them. One table compares builder output with literal bytes, then the host's parser reads
 * input messages back, so both ends are held to one layout. The other tables cover modifier state,
 * scroll phases, fitting the picture into the view, normalising points into that picture and
 * composing relay addresses. The tests share no state, and a trace identifies the failing row.
 */
#include "viewer/viewer_msg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "session/input_messages.h"
#include "wire/msg_type.h"

namespace tessaranth {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct BytesCase {
  const char* name;
  Bytes built;
  Bytes expected;
};

// Multi-byte numbers are written high byte first: the width 3024 is 0x0BD0 and goes out as 00 00
// 0B D0, and the float 0.5 goes out as 3F 00 00 00.
TEST(ViewerMsgTest, EachBuilderWritesItsExactBytes) {
  // Out-of-range input is clamped rather than refused: click counts of 0 and -3 become 1, 1000
  // becomes 255, a pointer y of 2.0 becomes 1.0 and a viewport width of -5 becomes 0. Scroll
  // deltas and gesture values keep their sign and fraction.
  const std::vector<BytesCase> cases = {
      {"Return repeating with Command",
       ViewerMsg::key(36, KeyState::repeat, 0x100000),
       {0x00, 0x24, 0x02, 0x00, 0x10, 0x00, 0x00}},
      {"key 126 up", ViewerMsg::key(126, KeyState::up, 0), {0x00, 0x7E, 0x00, 0, 0, 0, 0}},
      {"key down, every flag bit",
       ViewerMsg::key(0xABCD, KeyState::down, 0xFFFFFFFF),
       {0xAB, 0xCD, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"button 4 double click", ViewerMsg::button(4, true, 2), {0x04, 0x01, 0x02}},
      {"button 0 released, 0 clicks", ViewerMsg::button(0, false, 0), {0x00, 0x00, 0x01}},
      {"negative clicks", ViewerMsg::button(1, true, -3), {0x01, 0x01, 0x01}},
      {"clicks above 255", ViewerMsg::button(31, true, 1000), {0x1F, 0x01, 0xFF}},
      {"pointer, y clamped",
       ViewerMsg::mouseAbs(0.5f, 2.0f),
       {0x3F, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00}},
      {"pointer, x negative",
       ViewerMsg::mouseAbs(-0.25f, 1.0f),
       {0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00}},
      // -0 is written as +0; a NaN passes unchanged.
      {"pointer, -0 and NaN",
       ViewerMsg::mouseAbs(-0.0f, kNaN),
       {0x00, 0x00, 0x00, 0x00, 0x7F, 0xC0, 0x00, 0x00}},
      {"scroll up",
       ViewerMsg::scroll(0, -1, 2, 0),
       {0x00, 0x00, 0x00, 0x00, 0xBF, 0x80, 0x00, 0x00, 0x02, 0x00}},
      {"scroll unquantised",
       ViewerMsg::scroll(0, 250.75f, 1, 3),
       {0x00, 0x00, 0x00, 0x00, 0x43, 0x7A, 0xC0, 0x00, 0x01, 0x03}},
      {"magnify",
       ViewerMsg::gesture(GestureKind::magnify, 1, 0.5f),
       {0x01, 0x01, 0x3F, 0x00, 0x00, 0x00}},
      {"rotate cancelled",
       ViewerMsg::gesture(GestureKind::rotate, 4, -15.0f),
       {0x02, 0x04, 0xC1, 0x70, 0x00, 0x00}},
      {"smart magnify",
       ViewerMsg::gesture(GestureKind::smartMagnify, 0, 0),
       {0x03, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"viewport",
       ViewerMsg::viewport(3024, 1890, 224),
       {0x00, 0x00, 0x0B, 0xD0, 0x00, 0x00, 0x07, 0x62, 0x00, 0x00, 0x00, 0xE0}},
      {"viewport, negative width",
       ViewerMsg::viewport(-5, 10, 0),
       {0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0}},
      {"ping",
       ViewerMsg::ping(MonotonicMicros{0x0102030405060708}),
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {"unlock text", ViewerMsg::utf8("pä 1"), {'p', 0xC3, 0xA4, ' ', '1'}},
      {"empty text", ViewerMsg::utf8(""), {}},
  };
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built, c.expected);
  }
}

// The real clock is read here, so two plain readings bracket the one under test. Equality is
// allowed because successive readings may fall in the same microsecond.
TEST(ViewerMsgTest, PingCarriesTheMonotonicClock) {
  const std::uint64_t before = monotonicMicros();
  const MonotonicMicros now = MonotonicMicros::now();
  EXPECT_GE(now.value, before);
  EXPECT_LE(now.value, monotonicMicros());
}

// What the host reads from each input builder's bytes is what the viewer meant.
TEST(ViewerMsgTest, TheHostReadsBackWhatEachInputBuilderWrote) {
  {
    // std::get throws when the parser returns another alternative, so a message the host rejects
    // or takes for a different kind also fails the test.
    auto key = std::get<input::Key>(
        parseInputMessage(MsgType::key, ViewerMsg::key(55, KeyState::repeat, 0x100008)));
    EXPECT_EQ(key.code, 55);
    EXPECT_TRUE(key.down);
    // The single state byte becomes two flags on the host: repeat (2) reads as down and repeating,
    // up (0) as neither.
    EXPECT_TRUE(key.repeating);
    EXPECT_EQ(key.flags, 0x100008u);
    auto up =
        std::get<input::Key>(parseInputMessage(MsgType::key, ViewerMsg::key(12, KeyState::up, 0)));
    EXPECT_FALSE(up.down);
    EXPECT_FALSE(up.repeating);
  }
  {
    auto button = std::get<input::MouseButton>(
        parseInputMessage(MsgType::mouseButton, ViewerMsg::button(2, true, 3)));
    EXPECT_EQ(button.button, 2);
    EXPECT_TRUE(button.down);
    EXPECT_EQ(button.clickCount, 3);
  }
  {
    auto pointer = std::get<input::MouseAbs>(
        parseInputMessage(MsgType::mouseAbs, ViewerMsg::mouseAbs(0.25f, 0.75f)));
    // Exact float comparison holds because 0.25 and 0.75 have exact binary forms and lie between 0
    // and 1, where clamping changes nothing.
    EXPECT_EQ(pointer.x, 0.25f);
    EXPECT_EQ(pointer.y, 0.75f);
  }
  {
    auto scroll = std::get<input::Scroll>(
        parseInputMessage(MsgType::scroll, ViewerMsg::scroll(-3.5f, 250.75f, 1, 2)));
    EXPECT_EQ(scroll.dx, -3.5f);
    EXPECT_EQ(scroll.dy, 250.75f);
    EXPECT_EQ(scroll.phase, 1);
    EXPECT_EQ(scroll.momentum, 2);
  }
  {
    auto gesture = std::get<input::Gesture>(
        parseInputMessage(MsgType::gesture, ViewerMsg::gesture(GestureKind::rotate, 2, -7.5f)));
    EXPECT_EQ(gesture.kind, 2);
    EXPECT_EQ(gesture.phase, 2);
    EXPECT_EQ(gesture.value, -7.5f);
  }
  {
    auto unlock =
        std::get<input::Unlock>(parseInputMessage(MsgType::unlock, ViewerMsg::utf8("pässwort 1")));
    EXPECT_EQ(unlock.password, "pässwort 1");
  }
}

// A left or right modifier counts as down only if the flags carry the bit for its own side. With
// 0x100008, bit 0x8 marks the left Command, so code 55 is down and 54 is not; 0x100010 turns that
// round. Caps Lock and Fn have no side and are read from 0x10000 and 0x800000.
TEST(ViewerMsgTest, ModifierKeysAreToldApartBySide) {
  struct Case {
    std::uint16_t code;
    std::uint64_t flags;
    bool down;
  };
  const std::vector<Case> cases = {
      {55, 0x100008, true},   // left Command with its device bit
      {54, 0x100008, false},  // right Command: only the left one is held
      {55, 0x100010, false},  // left Command while only the right one is held
      {54, 0x100010, true},
      {62, 0x42000, true},   // right Control
      {59, 0x42000, false},  // left Control
      {59, 0x40001, true},
      {56, 0x20002, true},   // left Shift
      {60, 0x20002, false},  // right Shift
      {60, 0x20004, true},
      {58, 0x80020, true},   // left Option
      {61, 0x80020, false},  // right Option
      {61, 0x80040, true},
      {57, 0x10000, true},  // Caps Lock follows its class bit (its toggle state)
      {57, 0x0, false},
      {63, 0x800000, true},  // Fn
      {63, 0x100000, false},
      {55, 0x100000, false},   // the class bit alone does not say which side
      {0, 0xFFFFFFFF, false},  // not a modifier
      {36, 0x100008, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " with " + std::to_string(c.flags));
    EXPECT_EQ(KeyForward::modifierDown(c.code, c.flags), c.down);
  }
  // Codes 54 to 63 are ten values, which matches the size of the list, and 53 and 64 check both
  // edges of the range.
  EXPECT_EQ(KeyForward::modifiers().size(), 10u);
  for (std::uint16_t code = 54; code <= 63; ++code) EXPECT_TRUE(KeyForward::isModifier(code));
  EXPECT_FALSE(KeyForward::isModifier(0));
  EXPECT_FALSE(KeyForward::isModifier(53));
  EXPECT_FALSE(KeyForward::isModifier(64));
}

TEST(ViewerMsgTest, ScrollPhasesMapToThePhaseByte) {
  struct Case {
    unsigned phase;
    std::optional<std::uint8_t> byte;
  };
  // Combined bits show the precedence: 0x20 suppresses the byte even beside 0x1, 0x1 wins over 0x8
  // (0x9 gives 1), and 0x8 wins over 0x4 (0xC gives 3). No byte at all differs from byte 0, the
  // result for phase 0.
  const std::vector<Case> cases = {
      {0, 0},
      {0x20, std::nullopt},
      {0x21, std::nullopt},
      {0x1, 1},
      {0x4, 2},
      {0x2, 2},
      {0x8, 3},
      {0x10, 3},
      {0x9, 1},
      {0xC, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    EXPECT_EQ(PhaseMap::scroll(c.phase), c.byte);
  }
}

// The smaller of the two scale factors is used and the spare room is split evenly. For the wide
// video, 500/1080 is below 1000/1920, so the width is 1920 * 500/1080 = 888.8889 and x is (1000 -
// 888.8889)/2 = 55.5556. The view's own origin is added on top: 100 + (400 - 225)/2 = 187.5.
TEST(ViewerMsgTest, ThePictureIsFittedAndCentred) {
  struct Case {
    const char* name;
    Rect view;
    Size video;
    Rect picture;
  };
  // A video size of zero or NaN, or a view without width, gives back the view itself, since no
  // scale can be worked out.
  const std::vector<Case> cases = {
      {"wide video", {0, 0, 1000, 500}, {1920, 1080}, {55.5556, 0, 888.8889, 500}},
      {"tall video in an offset view", {100, 50, 400, 400}, {1080, 1920}, {187.5, 50, 225, 400}},
      {"same shape", {10, 20, 300, 200}, {3000, 2000}, {10, 20, 300, 200}},
      {"no video", {0, 0, 1000, 500}, {0, 0}, {0, 0, 1000, 500}},
      {"NaN video", {0, 0, 1000, 500}, {std::nan(""), 1080}, {0, 0, 1000, 500}},
      {"no view", {5, 5, 0, 300}, {1920, 1080}, {5, 5, 0, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect got = ViewerLayout::pictureRect(c.view, c.video);
    EXPECT_NEAR(got.x, c.picture.x, 1e-3);
    EXPECT_NEAR(got.y, c.picture.y, 1e-3);
    EXPECT_NEAR(got.width, c.picture.width, 1e-3);
    EXPECT_NEAR(got.height, c.picture.height, 1e-3);
  }
}

// Subtracts the picture's origin, divides by its size and clamps to 0 to 1: (200 - 100)/400 =
// 0.25. If either side of the picture is zero, both coordinates become 0.5, so the zero-width row
// expects y 0.5 although (100 - 50)/200 would be 0.25.
TEST(ViewerMsgTest, PointsAreNormalisedIntoThePicture) {
  const Rect picture{100, 50, 400, 200};
  struct Case {
    const char* name;
    Point point;
    Rect picture;
    Point expected;
  };
  const std::vector<Case> cases = {
      {"top-left corner", {100, 50}, picture, {0, 0}},
      {"inside", {200, 100}, picture, {0.25, 0.25}},
      {"bottom-right corner", {500, 250}, picture, {1, 1}},
      {"left of and above", {20, 0}, picture, {0, 0}},
      {"right of and below", {900, 900}, picture, {1, 1}},
      {"zero width", {300, 100}, {100, 50, 0, 200}, {0.5, 0.5}},
      {"zero height", {300, 100}, {100, 50, 400, 0}, {0.5, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Point got = ViewerLayout::normalize(c.point, c.picture);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x);
    EXPECT_DOUBLE_EQ(got.y, c.expected.y);
  }
  EXPECT_TRUE(std::isnan(ViewerLayout::normalize({std::nan(""), 100}, picture).x));
}

// A room must be 64 hex digits and is lower-cased; the base must be ws or wss with no trailing
// slash. Surrounding blanks are trimmed from both before they are joined with /v1/phone/. One bad
// part refuses the whole address.
TEST(ViewerMsgTest, RelayRoomAddressesAreCheckedWhole) {
  // The rejected rooms are derived from this valid one so that a single thing is wrong: substr(1)
  // leaves 63 digits, and adding g restores the length of 64 but not the alphabet.
  const std::string room(64, 'a');
  const std::string upperRoom = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::string lowerRoom = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::string room;
    std::optional<std::string> base;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {"upper-case room", upperRoom, "wss://relay.example.com",
       "wss://relay.example.com/v1/phone/" + lowerRoom},
      {"port and a path segment", room, "wss://relay.example.com:8443/edge",
       "wss://relay.example.com:8443/edge/v1/phone/" + room},
      {"plain ws", room, "ws://127.0.0.1:52799", "ws://127.0.0.1:52799/v1/phone/" + room},
      {"spaces around", room + " \t", " \twss://relay.example.com",
       "wss://relay.example.com/v1/phone/" + room},
      {"no base", room, std::nullopt, std::nullopt},
      {"web scheme", room, "https://relay.example.com", std::nullopt},
      {"63 digits", room.substr(1), "wss://relay.example.com", std::nullopt},
      {"65 digits", room + "a", "wss://relay.example.com", std::nullopt},
      {"a letter beyond f", room.substr(1) + "g", "wss://relay.example.com", std::nullopt},
      {"base ending in a slash", room, "wss://relay.example.com/", std::nullopt},
      {"six-digit port", room, "wss://relay.example.com:123456", std::nullopt},
      {"user in the host", room, "wss://me@relay.example.com", std::nullopt},
      {"query in the room", room + "?x=1", "wss://relay.example.com", std::nullopt},
      {"very long base", room, "wss://relay.example.com/" + std::string(100000, 'a'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relayUrl(c.room, c.base), c.url);
  }
}

}  // namespace
}  // namespace tessaranth
