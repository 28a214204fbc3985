/*
 * Checks how message types and file operations map to a single wire byte and back. Message types
 * sit in six separate runs of consecutive bytes, and a byte outside them converts to an empty
 * optional. The first tests probe the gaps and the ends of the runs, then a full sweep compares
 * all 256 byte values with a table kept by hand. File operations take two further ranges, picked
 * by direction, which must not collide with the message types.
 */
#include "wire/msg_type.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace tessaranth {
namespace {

// The bytes sit right beside the runs: 24 (0x18) is one past phoneUnlock at 0x17, and 47 (0x2F) is
// one before appsRunning at 0x30. A run that grows or shifts by one byte fails here.
TEST(MsgType, BytesOutsideTheRunsHaveNoCase) {
  for (int byte : {0, 24, 47, 57, 63, 77, 79, 93, 95, 100, 127, 143, 255}) {
    EXPECT_FALSE(msgTypeFrom(static_cast<std::uint8_t>(byte))) << byte;
  }
}

TEST(MsgType, EachRunStartsAndEndsWithItsCase) {
  struct Case {
    std::uint8_t byte;
    MsgType type;
  };
  const Case cases[] = {
      {0x01, MsgType::hostInfo},
      {0x17, MsgType::phoneUnlock},
      {0x30, MsgType::appsRunning},
      {0x38, MsgType::agentContext},
      {0x40, MsgType::clientInfo},
      {0x4C, MsgType::displaySelect},
      {0x50, MsgType::mouseAbs},
      {0x5C, MsgType::clipboardImageIn},
      {0x60, MsgType::phoneState},
      {0x63, MsgType::phoneUnlockResult},
      {0x80, MsgType::appsSubscribe},
      {0x8E, MsgType::windowPeek},
      // Rows inside the runs that others check an implementation by.
      {0x02, MsgType::paired},
      {0x05, MsgType::pong},
      {0x09, MsgType::status},
      {0x10, MsgType::phoneShare},
      {0x42, MsgType::ping},
      {0x47, MsgType::end},
      {0x56, MsgType::clipboardIn},
      {0x8C, MsgType::windowGo},
  };
  // Both directions are checked, since a wrong entry in one conversion would not show in the
  // other.
  for (const Case& c : cases) {
    EXPECT_EQ(msgTypeFrom(c.byte), c.type) << int(c.byte);
    EXPECT_EQ(byteOf(c.type), c.byte) << msgTypeName(c.type);
  }
}

// Every byte against the wire's own table, written out here independently of the enumeration:
// each run's cases in order from its first byte, and nothing in between.
TEST(MsgType, EveryByteIsTheCaseTheWireTableGivesIt) {
  struct Run {
    std::uint8_t first;
    std::vector<std::string_view> names;
  };
  const Run runs[] = {
      {0x01, {"hostInfo",    "paired",
              "videoConfig", "videoFrame",
              "pong",        "clipboardOut",
              "audioConfig", "audioData",
              "status",      "cursor",
              "updateInfo",  "updateChunk",
              "cursorShape", "clipboardImageOut",
              "systemStats", "phoneShare",
              "phoneAck",    "phoneTouch",
              "phoneKey",    "phoneText",
              "phoneNav",    "phoneKeyframe",
              "phoneUnlock"}},
      {0x30,
       {"appsRunning", "appIcon", "appsInstalled", "appWindows", "appResult", "windowsList",
        "windowThumb", "displays", "agentContext"}},
      {0x40,
       {"clientInfo", "settings", "ping", "frameAck", "keyframeRequest", "viewport", "updateGet",
        "end", "telemetry", "statsRequest", "updateCheck", "viewRegion", "displaySelect"}},
      {0x50,
       {"mouseAbs", "mouseRel", "mouseButton", "scroll", "key", "text", "clipboardIn", "action",
        "paste", "unlock", "release", "gesture", "clipboardImageIn"}},
      {0x60, {"phoneState", "phoneVideoConfig", "phoneVideoFrame", "phoneUnlockResult"}},
      {0x80,
       {"appsSubscribe", "appsUnsubscribe", "appsInstalledGet", "appIconsGet", "appActivate",
        "appOpen", "appHide", "appQuit", "appNewWindow", "appWindowRaise", "windowsSubscribe",
        "windowsUnsubscribe", "windowGo", "windowClose", "windowPeek"}},
  };
  // A name's byte is its run's first byte plus its index, so "agentContext", at index 8 of the run
  // from 0x30, is expected at 0x38.
  std::map<int, std::string_view> expected;
  for (const Run& run : runs) {
    for (std::size_t i = 0; i < run.names.size(); ++i) expected[run.first + int(i)] = run.names[i];
  }
  // The runs hold 23 + 9 + 13 + 13 + 4 + 15 = 77 names. Overlapping runs would overwrite map
  // entries and leave fewer, and a type added without a row here also fails.
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kMsgTypeCount));
  std::set<std::string_view> names;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int byte = 0; byte < 256; ++byte) {
    const auto type = msgTypeFrom(static_cast<std::uint8_t>(byte));
    auto it = expected.find(byte);
    if (it == expected.end()) {
      EXPECT_FALSE(type) << byte;
      continue;
    }
    // This has to stop the test on failure, because the lines below dereference the optional.
    ASSERT_TRUE(type) << byte;
    EXPECT_EQ(msgTypeName(*type), it->second) << byte;
    EXPECT_EQ(byteOf(*type), byte);
    // The insert reports false for a name already seen, so two types cannot share one.
    EXPECT_TRUE(names.insert(msgTypeName(*type)).second) << msgTypeName(*type);
  }
}

TEST(MsgType, PeerInputSharesHighNibbleFive) {
  for (MsgType type :
       {MsgType::mouseAbs, MsgType::key, MsgType::unlock, MsgType::clipboardImageIn}) {
    EXPECT_EQ(byteOf(type) >> 4, 5) << msgTypeName(type);
  }
}

TEST(FileOp, BytesAreNeverMsgTypesAndMapBackToTheirNumber) {
  for (std::uint8_t op = 0; op < kFileOpCount; ++op) {
    for (FileOpDirection direction :
         {FileOpDirection::hostToClient, FileOpDirection::clientToHost}) {
      const std::uint8_t byte = fileOpByte(direction, op);
      EXPECT_FALSE(msgTypeFrom(byte)) << int(byte);
      EXPECT_EQ(fileOpNumber(direction, byte), op);
    }
  }
  // The two ranges start at 0x20 and 0x70, so operation 11 from the client is 0x70 + 11 = 0x7B.
  EXPECT_EQ(fileOpByte(FileOpDirection::hostToClient, 0), 0x20);
  EXPECT_EQ(fileOpByte(FileOpDirection::clientToHost, 11), 0x7B);
}

// The cases lie just before and just past each range, or inside the range of the other direction:
// 0x70 is a valid client byte but carries nothing from the host.
TEST(FileOp, BytesOutsideARangeCarryNoOperation) {
  struct Case {
    FileOpDirection direction;
    std::uint8_t byte;
  };
  const Case cases[] = {
      {FileOpDirection::hostToClient, 0x1F}, {FileOpDirection::hostToClient, 0x2C},
      {FileOpDirection::hostToClient, 0x70}, {FileOpDirection::clientToHost, 0x6F},
      {FileOpDirection::clientToHost, 0x7C}, {FileOpDirection::clientToHost, 0x7F},
      {FileOpDirection::clientToHost, 0x20}, {FileOpDirection::clientToHost, 0xFF},
  };
  for (const Case& c : cases) EXPECT_FALSE(fileOpNumber(c.direction, c.byte)) << int(c.byte);
}

}  // namespace
}  // namespace tessaranth
