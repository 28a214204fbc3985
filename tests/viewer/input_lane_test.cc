#include "viewer/input_lane.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "viewer/viewer_msg.h"
#include "wire/msg_type.h"

namespace tessaranth {
namespace {

using Lane = InputLane::Lane;

constexpr std::uint16_t kV = 0x09;
constexpr std::uint16_t kC = 0x08;
constexpr std::uint16_t kInsert = 0x72;
constexpr std::uint32_t kShift = 0x20000;
constexpr std::uint32_t kControl = 0x40000;
constexpr std::uint32_t kCommand = 0x100000;

// The chords that paste on the host, and their near misses.
TEST(InputLaneTest, ThePasteChordIsVWithControlOrCommandOrInsertWithShift) {
  struct Case {
    const char* name;
    Bytes payload;
    bool paste;
  };
  const Case cases[] = {
      {"controlV", ViewerMsg::key(kV, KeyState::down, kControl), true},
      {"commandV", ViewerMsg::key(kV, KeyState::down, kCommand), true},
      {"controlShiftV", ViewerMsg::key(kV, KeyState::down, kControl | kShift), true},
      {"shiftInsert", ViewerMsg::key(kInsert, KeyState::down, kShift), true},
      {"plainV", ViewerMsg::key(kV, KeyState::down, 0), false},
      {"controlVLetGo", ViewerMsg::key(kV, KeyState::up, kControl), false},
      {"controlVRepeating", ViewerMsg::key(kV, KeyState::repeat, kControl), false},
      {"controlC", ViewerMsg::key(kC, KeyState::down, kControl), false},
      {"plainInsert", ViewerMsg::key(kInsert, KeyState::down, 0), false},
      {"short", Bytes{0, kV, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InputLane::isPasteChord(c.payload), c.paste);
  }
}

// Input goes beside large records; a paste chord while the clipboard is on its way is held on
// the ordered lane, and everything after it until each held record was handed over.
TEST(InputLaneTest, APasteWhileTheClipboardIsOnItsWayHoldsWhatFollowsUntilHandedOver) {
  InputLane lanes;
  const std::uint8_t key = byteOf(MsgType::key);
  const std::uint8_t move = byteOf(MsgType::mouseAbs);
  const Bytes paste = ViewerMsg::key(kV, KeyState::down, kControl);
  const Bytes point(8, 0);
  EXPECT_EQ(lanes.lane(move, point, true), Lane::control);
  EXPECT_EQ(lanes.lane(key, ViewerMsg::key(kC, KeyState::down, kControl), true), Lane::control);
  EXPECT_EQ(lanes.lane(key, paste, false), Lane::control);
  EXPECT_EQ(lanes.held(), 0u);

  EXPECT_EQ(lanes.lane(key, paste, true), Lane::ordered);
  // Behind the paste even once the clipboard is handed over: the paste itself still waits.
  EXPECT_EQ(lanes.lane(move, point, false), Lane::ordered);
  EXPECT_EQ(lanes.held(), 2u);
  lanes.handed();
  EXPECT_EQ(lanes.lane(move, point, false), Lane::ordered);
  lanes.handed();
  lanes.handed();
  EXPECT_EQ(lanes.held(), 0u);
  EXPECT_EQ(lanes.lane(move, point, false), Lane::control);
}

TEST(InputLaneTest, OnlyThePersonsInputIsInput) {
  for (MsgType type : {MsgType::mouseAbs, MsgType::mouseRel, MsgType::mouseButton, MsgType::scroll,
                       MsgType::key, MsgType::gesture, MsgType::release}) {
    EXPECT_TRUE(InputLane::isInput(byteOf(type))) << int(byteOf(type));
  }
  for (MsgType type : {MsgType::clipboardIn, MsgType::clipboardImageIn, MsgType::text,
                       MsgType::paste, MsgType::unlock, MsgType::action, MsgType::settings}) {
    EXPECT_FALSE(InputLane::isInput(byteOf(type))) << int(byteOf(type));
  }
}

}  // namespace
}  // namespace tessaranth
