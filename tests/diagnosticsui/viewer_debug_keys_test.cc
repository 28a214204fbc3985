/*
 * Runs the debug commands that press keys and compares the records the view sends, in order, with
 * the expected key code, state and flags. A test hands a command line to the rig, moves virtual
 * time on where a command takes time, and collects what was sent with `take`, which also empties
 * the list. Records left from one case would therefore show up in the next, so the tables drain
 * the list between lines. Several tests also check that the view holds no key or modifier
 * afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "viewer_debug_rig.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;
using testing::keyRecord;
using testing::Record;
using testing::Records;
using testing::ViewerDebugRig;

// What of a key's flags the view sends: the class and side bits.
constexpr std::uint32_t sent(std::uint64_t flags) {
  // Keeps bits 0 to 6, 13 and 16 to 23 and drops the rest, bit 8 among them: 0x100108 becomes
  // 0x100008. The mask is 24 bits wide, so narrowing to 32 bits loses nothing.
  return static_cast<std::uint32_t>(flags & 0xFF207F);
}

class ViewerDebugKeysTest : public ::testing::Test {
 protected:
  // The host is made to announce key repeat, as the hold test expects records in the repeat state.
  ViewerDebugKeysTest() { rig.recording->hostCaps.keyRepeat = true; }

  ViewerDebugRig rig;
};

TEST_F(ViewerDebugKeysTest, KeyPressesItsModifiersInTableOrder) {
  const auto down = KeyState::down;
  const auto up = KeyState::up;
  // Each modifier's down record already carries its own flag, and its up record only those still
  // held. For Command, Option and Control the flags grow from 0x100108 to 0x180128 and 0x1C0129,
  // then shrink the same way to 0. Only the word right after "key" is read as the key code, cut to
  // a whole number, so 4.9 is key 4; if it is not a number the key is 0.
  const struct {
    std::string line;
    Records expected;
  } cases[] = {
      {"key", {keyRecord(0, down, 0), keyRecord(0, up, 0)}},
      {"key 4", {keyRecord(4, down, 0), keyRecord(4, up, 0)}},
      // Command, Option, Control whatever the words' order, let go in reverse.
      {"key ctrl cmd opt",
       {keyRecord(55, down, sent(0x100108)), keyRecord(58, down, sent(0x180128)),
        keyRecord(59, down, sent(0x1C0129)), keyRecord(0, down, sent(0x1C0129)),
        keyRecord(0, up, sent(0x1C0129)), keyRecord(59, up, sent(0x180128)),
        keyRecord(58, up, sent(0x100108)), keyRecord(55, up, 0)}},
      {"key 4 cmd shift",
       {keyRecord(55, down, sent(0x100108)), keyRecord(56, down, sent(0x12010A)),
        keyRecord(4, down, sent(0x12010A)), keyRecord(4, up, sent(0x12010A)),
        keyRecord(56, up, sent(0x100108)), keyRecord(55, up, 0)}},
      // Word 1 is no number: the default key, still with Command.
      {"key cmd 4",
       {keyRecord(55, down, sent(0x100108)), keyRecord(0, down, sent(0x100108)),
        keyRecord(0, up, sent(0x100108)), keyRecord(55, up, 0)}},
      {"key 4.9", {keyRecord(4, down, 0), keyRecord(4, up, 0)}},
  };
  for (const auto& c : cases) {
    rig.take();
    rig.run(c.line);
    EXPECT_EQ(rig.take(), c.expected) << c.line;
    EXPECT_TRUE(rig.view().keysDown().empty());
    EXPECT_TRUE(rig.view().modifiersDown().empty());
  }
}

TEST_F(ViewerDebugKeysTest, HoldRepeatsFrom300MsEvery50Ms) {
  const auto down = KeyState::down;
  // Without arguments the key is 4 and the hold 600 ms. A repeat is sent only when a full 50 ms
  // remain before the release: 349 ms gives none, 350 ms gives the one at 300, and 600 ms gives
  // six, the last at 550.
  const struct {
    std::string line;
    std::vector<std::pair<int, Record>> expected;  // virtual milliseconds, record
  } cases[] = {
      {"hold",
       {{0, keyRecord(4, down, 0)},
        {300, keyRecord(4, KeyState::repeat, 0)},
        {350, keyRecord(4, KeyState::repeat, 0)},
        {400, keyRecord(4, KeyState::repeat, 0)},
        {450, keyRecord(4, KeyState::repeat, 0)},
        {500, keyRecord(4, KeyState::repeat, 0)},
        {550, keyRecord(4, KeyState::repeat, 0)},
        {600, keyRecord(4, KeyState::up, 0)}}},
      {"hold 4 300", {{0, keyRecord(4, down, 0)}, {300, keyRecord(4, KeyState::up, 0)}}},
      {"hold 4 349", {{0, keyRecord(4, down, 0)}, {349, keyRecord(4, KeyState::up, 0)}}},
      {"hold 11 350",
       {{0, keyRecord(11, down, 0)},
        {300, keyRecord(11, KeyState::repeat, 0)},
        {350, keyRecord(11, KeyState::up, 0)}}},
      {"hold 4 120", {{0, keyRecord(4, down, 0)}, {120, keyRecord(4, KeyState::up, 0)}}},
      // Modifier words do not count here.
      {"hold 4 100 cmd", {{0, keyRecord(4, down, 0)}, {100, keyRecord(4, KeyState::up, 0)}}},
  };
  for (const auto& c : cases) {
    rig.take();
    std::vector<std::pair<int, Record>> seen;
    rig.run(c.line);
    // Time moves in steps of 1 ms so that each record is noted at its exact moment, and step 0
    // takes what the command sent at once. The loop runs to 700, past the longest hold, so a
    // repeat after the release would be seen.
    for (int ms = 0; ms <= 700; ++ms) {
      if (ms > 0) rig.session.advance(1ms);
      for (auto& record : rig.take()) seen.emplace_back(ms, std::move(record));
    }
    EXPECT_EQ(seen, c.expected) << c.line;
  }
}

TEST_F(ViewerDebugKeysTest, KeydownLeavesTheKeyHeldUntilRelease) {
  rig.run("keydown shift");
  // One key down and nothing else: no modifier events, the modifier words' flags on the key.
  EXPECT_EQ(rig.take(), Records{keyRecord(4, KeyState::down, 0x20000)});
  EXPECT_EQ(rig.view().keysDown(), std::set<std::uint16_t>{4});
  rig.run("release");
  // The up record has no flags although the down record had Shift's, because no modifier was
  // really held.
  EXPECT_EQ(rig.take(), Records{keyRecord(4, KeyState::up, 0)});
  EXPECT_TRUE(rig.view().keysDown().empty());
}

TEST_F(ViewerDebugKeysTest, KeydownCarriesTheFlagsOfItsModifierWords) {
  // Here the flags are the plain class bits without the side bits that `key` sends, and they add
  // up: Option 0x80000 and Control 0x40000 make 0xC0000.
  const struct {
    std::string line;
    std::uint32_t flags;
  } cases[] = {
      {"keydown 0", 0},
      {"keydown 0 cmd", 0x100000},
      {"keydown 0 opt ctrl", 0xC0000},
      {"keydown 0 ctrl opt shift cmd", 0x1E0000},
  };
  for (const auto& c : cases) {
    rig.run(c.line);
    EXPECT_EQ(rig.take(), Records{keyRecord(0, KeyState::down, c.flags)}) << c.line;
    // The key is let go after each case and its up record dropped, or key 0 would still be held
    // when the next line presses it.
    rig.run("release");
    rig.take();
  }
}

TEST_F(ViewerDebugKeysTest, AKeyCodeWithoutAnXKeyIsOneLine) {
  for (const std::string line :
       {"key 127", "key 65535 cmd", "keydown 127", "hold 127 400", "tapkey 65535"}) {
    const std::string code = line.find("65535") != std::string::npos ? "65535" : "127";
    EXPECT_EQ(rig.run(line),
              std::vector<std::string>{"viewer debug: key code " + code + " has no X key"});
    // The code is refused before anything is pressed, so even "key 65535 cmd" sends no Command
    // record. The second that passes outlasts the 400 ms hold, so a late record would be caught.
    rig.session.advance(1s);
    EXPECT_EQ(rig.take(), Records{}) << line;
  }
}

TEST_F(ViewerDebugKeysTest, TapkeyGoesPastTheKeyHandlerWithCommandOnly) {
  // The default key is 48. Command only adds its flags, to the down and the up record alike, with
  // no record of its own; Shift and Option are ignored.
  const struct {
    std::string line;
    Records expected;
  } cases[] = {
      {"tapkey", {keyRecord(48, KeyState::down, 0), keyRecord(48, KeyState::up, 0)}},
      {"tapkey 48 shift", {keyRecord(48, KeyState::down, 0), keyRecord(48, KeyState::up, 0)}},
      {"tapkey 48 cmd",
       {keyRecord(48, KeyState::down, sent(0x100108)),
        keyRecord(48, KeyState::up, sent(0x100108))}},
      {"tapkey 12 cmd opt",
       {keyRecord(12, KeyState::down, sent(0x100108)),
        keyRecord(12, KeyState::up, sent(0x100108))}},
  };
  for (const auto& c : cases) {
    rig.take();
    rig.run(c.line);
    EXPECT_EQ(rig.take(), c.expected) << c.line;
    EXPECT_TRUE(rig.view().modifiersDown().empty()) << c.line;
  }
}

TEST_F(ViewerDebugKeysTest, ChordFiresTheEscapeOnce) {
  rig.run("chord");
  EXPECT_EQ(rig.take(),
            (Records{keyRecord(59, KeyState::down, sent(0x40101)),
                     keyRecord(58, KeyState::down, sent(0xC0121)),
                     keyRecord(55, KeyState::down, sent(0x1C0129)),
                     keyRecord(55, KeyState::up, sent(0xC0121)),
                     keyRecord(58, KeyState::up, sent(0x40101)), keyRecord(59, KeyState::up, 0)}));
  // Six records pass, yet the escape is counted once, and the modifiers themselves still reach the
  // host.
  EXPECT_EQ(rig.escapes, 1);
}

TEST_F(ViewerDebugKeysTest, KeyValuesBeyondTheRangeAreRefused) {
  // 65536 is one past what 16 bits hold. "nan" and "inf" read as numbers and are refused, unlike a
  // word such as "cmd", which leaves the default key. A bad duration refuses the whole line, so
  // `hold` does not press its key either.
  for (const std::string line : {"key 65536", "key -1", "key nan", "keydown 1e9", "tapkey inf",
                                 "hold 70000", "hold 4 inf", "hold 4 1e300", "hold 4 -1e300"}) {
    rig.take();
    EXPECT_EQ(rig.run(line), std::vector<std::string>{"viewer debug: bad value " + line});
    rig.session.advance(1s);
    EXPECT_EQ(rig.take(), Records{}) << line;
  }
}

}  // namespace
}  // namespace tessaranth::ui
