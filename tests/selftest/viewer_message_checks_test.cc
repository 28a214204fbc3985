// The viewer group's message and key cases on the real builders and rules and on broken ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

#include "selftest/viewer_self_test.h"
#include "support/recorded_checks.h"
#include "viewer/viewer_msg.h"

namespace tessaranth::test {
namespace {

using namespace ViewerSelfTest;

// Runs the viewer's message and key groups on the real builders and rules, then again with one
// builder or rule replaced at a time. A Row's breakIt changes a fresh MessageBuilders, messages()
// runs against it, and the failed labels must equal the row's list, so a fault may not spill into
// other cases. KeyRules are broken in the same way for keys(). The two label lists are in running
// order: 16 message cases, then 10 key cases.
const std::vector<std::string> kMessageLabels = {
    "viewer: KEY repeat is down = 2",
    "viewer: KEY up",
    "viewer: MOUSE_BUTTON other button, double",
    "viewer: clickCount at least 1",
    "viewer: MOUSE_ABS clamps",
    "viewer: SCROLL",
    "viewer: GESTURE",
    "viewer: VIEWPORT",
    "viewer: new type numbers",
    "viewer: file ops from the host",
    "viewer: file ops to the host",
    "viewer: HOST_INFO caps",
    "viewer: this host's caps are all understood",
    "host: only the personal phone app is offered this Mac's build, never a computer viewer",
    "host: computer viewers are mac and linux",
    "host: a viewer that decodes only H.264 (Linux) gets H.264, whatever its settings",
};
const std::vector<std::string> kKeyLabels = {
    "keys: left vs right ⌘",
    "keys: letting go of left ⌘ while right is held",
    "keys: right ⌃",
    "keys: Caps Lock follows its toggle",
    "keys: fn / Globe",
    "keys: modifier codes",
    "keys: flags keep modifiers and device bits only",
    "keys: ⌘Tab through the tap",
    "keys: ⌘ down through the tap",
    "keys: ⌘ up through the tap",
};

TEST(ViewerMessageChecksTest, TheRealBuildersAndRulesPassEveryCaseInOrder) {
  RecordedChecks recorded;
  messages(recorded.check());
  keys(recorded.check());
  EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
  std::vector<std::string> expected = kMessageLabels;
  expected.insert(expected.end(), kKeyLabels.begin(), kKeyLabels.end());
  EXPECT_EQ(recorded.labels(), expected);
}

TEST(ViewerMessageChecksTest, BrokenBuildersAndRulesFailTheirCasesOnly) {
  struct Row {
    const char* name;
    std::function<void(MessageBuilders&)> breakIt;
    std::vector<std::string> fails;
  };
  const std::vector<Row> rows = {
      {"click count kept at 0",
       [](MessageBuilders& b) {
         // The floor is 0 where the case wants at least 1, so a count of 0 goes out as the byte 0.
         // A double click still goes out as 2, which keeps the other button case passing.
         b.button = [](std::uint8_t button, bool down, int clicks) {
           return Bytes{button, static_cast<std::uint8_t>(down),
                        static_cast<std::uint8_t>(std::max(clicks, 0))};
         };
       },
       {"viewer: clickCount at least 1"}},
      {"pointer not clamped",
       [](MessageBuilders& b) {
         b.mouseAbs = [](float x, float y) {
           Bytes bytes;
           for (float value : {x, y}) {
             const auto bits = std::bit_cast<std::uint32_t>(value);
             // Writes each float as four bytes, highest first, with no limit on its value: 1.5 has
             // the bits 0x3FC00000 and goes out as 3F C0 00 00. `shift` is signed so that the loop
             // can end below zero.
             for (int shift = 24; shift >= 0; shift -= 8) {
               bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
             }
           }
           return bytes;
         };
       },
       {"viewer: MOUSE_ABS clamps"}},
      {"key flags little-endian",
       [](MessageBuilders& b) {
         b.key = [](std::uint16_t code, KeyState state, std::uint32_t flags) {
           Bytes bytes = ViewerMsg::key(code, state, flags);
           // The first three bytes, the 16-bit code and the state, stay as they are; the flags
           // behind them are turned round. Flags 0x00100000 go from 00 10 00 00 to 00 00 10 00,
           // while flags of 0 look the same either way.
           std::reverse(bytes.begin() + 3, bytes.end());
           return bytes;
         };
       },
       {"viewer: KEY repeat is down = 2"}},
      {"offer to a Linux viewer stating personal",
       [](MessageBuilders& b) {
         b.offersPhoneUpdate = [](std::string_view, std::string_view edition) {
           // The edition alone decides and the first argument is ignored, so a Linux viewer that
           // states "personal" is offered the build.
           return edition == "personal";
         };
       },
       {"host: only the personal phone app is offered this Mac's build, never a computer viewer"}},
      {"a throwing builder",
       [](MessageBuilders& b) {
         b.viewport = [](std::int64_t, std::int64_t, std::int64_t) -> Bytes {
           throw std::runtime_error("no viewport");
         };
       },
       {"viewer: VIEWPORT"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Made anew for each row, so one row's fault isn't carried into the next.
    MessageBuilders builders = MessageBuilders::viewer();
    row.breakIt(builders);
    RecordedChecks recorded;
    messages(recorded.check(), builders);
    EXPECT_EQ(recorded.failed(), row.fails);
    // All 16 cases must be recorded, also when a builder throws in the middle of the group.
    EXPECT_EQ(recorded.cases.size(), kMessageLabels.size());
  }
}

TEST(ViewerMessageChecksTest, ModifierRulesThatLoseTheSideFailTheKeyCases) {
  // By the class mask alone: the left key reads as down while only the right one is held.
  KeyRules byClass = KeyRules::viewer();
  byClass.modifierDown = [](std::uint16_t code, std::uint64_t flags) {
    for (const auto& key : KeyForward::modifiers()) {
      // `flag` is the class mask, which the left and right key share, so the side is lost here.
      if (key.code == code) return (flags & key.flag) != 0;
    }
    // A code that isn't among the modifiers reads as up.
    return false;
  };
  RecordedChecks classOnly;
  keys(classOnly.check(), byClass);
  EXPECT_EQ(classOnly.failed(),
            (std::vector<std::string>{"keys: left vs right ⌘",
                                      "keys: letting go of left ⌘ while right is held",
                                      "keys: right ⌃"}));

  // By the device bit alone: Caps Lock and Fn, which have none, never read as down.
  KeyRules byDevice = KeyRules::viewer();
  byDevice.modifierDown = [](std::uint16_t code, std::uint64_t flags) {
    for (const auto& key : KeyForward::modifiers()) {
      // The device bit tells left from right. For a key whose `device` is 0 the answer is false
      // whatever the flags say.
      if (key.code == code) return (flags & key.device) != 0 && key.device != 0;
    }
    return false;
  };
  RecordedChecks deviceOnly;
  keys(deviceOnly.check(), byDevice);
  // The three cases that fail by the class mask pass here, and these two passed there, so the real
  // rule needs both kinds of bit.
  EXPECT_EQ(deviceOnly.failed(),
            (std::vector<std::string>{"keys: Caps Lock follows its toggle", "keys: fn / Globe"}));
}

}  // namespace
}  // namespace tessaranth::test
