// The viewer group's message and key cases: the input payloads byte for byte, the wire's fixed
// numbers, the host's capabilities and rules that concern viewers, the modifier keys, and keys
// as the viewer window reads them from X.
#include <set>
#include <string>
#include <vector>

#include "files/file_msg.h"
#include "selftest/viewer_self_test.h"
#include "session/session.h"
#include "stream/codec_choice.h"
#include "viewer/computer_kind.h"
#include "viewer/host_caps.h"
#include "viewer/viewer_keys.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth::ViewerSelfTest {
namespace {

// The record types the viewer's messages travel as.
static_assert(static_cast<std::uint8_t>(MsgType::clientInfo) == 0x40);
static_assert(static_cast<std::uint8_t>(MsgType::viewport) == 0x45);
static_assert(static_cast<std::uint8_t>(MsgType::mouseAbs) == 0x50);
static_assert(static_cast<std::uint8_t>(MsgType::mouseButton) == 0x52);
static_assert(static_cast<std::uint8_t>(MsgType::scroll) == 0x53);
static_assert(static_cast<std::uint8_t>(MsgType::key) == 0x54);
static_assert(static_cast<std::uint8_t>(MsgType::release) == 0x5A);
static_assert(static_cast<std::uint8_t>(MsgType::gesture) == 0x5B);
static_assert(static_cast<std::uint8_t>(MsgType::clipboardImageIn) == 0x5C);
static_assert(static_cast<std::uint8_t>(MsgType::agentContext) == 0x38);
// File operations: from the host at 0x20 + the operation, to the host at 0x70 + it.
static_assert(kHostFileBase == 0x20 && hostTypeByte(FileOp::offer) == 0x20 &&
              hostTypeByte(FileOp::result) == 0x2B);
// An operation keeps its offset in both directions: result is 0x0B, which gives 0x2B from the host
// and 0x7B to it.
static_assert(kClientFileBase == 0x70 && clientTypeByte(FileOp::offer) == 0x70 &&
              clientTypeByte(FileOp::result) == 0x7B);
// Key records carry the modifier classes and device bits only.
static_assert(KeyForward::kForwardedFlags == 0xFF207F);

// X keycodes of the keys the tap cases press.
constexpr std::uint32_t kSuperLeft = 133;
// X keycodes on Linux are the kernel's key numbers plus 8: Tab is 15 + 8, left Super 125 + 8.
constexpr std::uint32_t kTab = 23;
constexpr std::uint64_t kCommand = 0x100000;

// Text that is not valid hex becomes empty bytes instead of an error, so a mistyped expectation
// fails its case unless the builder returns nothing as well.
Bytes hexBytes(std::string_view text) { return fromHex(text).value_or(Bytes{}); }

// Starts from an explicit array, so an empty input gives an empty list and not a JSON null.
JsonValue textList(const std::vector<std::string>& texts) {
  JsonValue list = JsonValue::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace

MessageBuilders MessageBuilders::viewer() {
  // Filled by position, so the order must follow the struct's fields. The last entry is the host's
  // rule and builds no message.
  return {ViewerMsg::key,     ViewerMsg::button,   ViewerMsg::mouseAbs,       ViewerMsg::scroll,
          ViewerMsg::gesture, ViewerMsg::viewport, Session::offersPhoneUpdate};
}

KeyRules KeyRules::viewer() { return {KeyForward::isModifier, KeyForward::modifierDown}; }

void messages(const Check& check, const MessageBuilders& builders) {
  // The payload is built through a function so that the builder runs inside its own case, not
  // while the table is being set up.
  struct Payload {
    const char* label;
    std::function<Bytes()> build;
    const char* expected;
  };
  // Numbers and floats go out with the high byte first. Key 36 is 0024, repeat is 02 and the flags
  // fill four bytes. For MOUSE_ABS, 0.5 is 3F000000 and 2.0 is held at 1.0, which is 3F800000. A
  // click count of 0 is raised to 1. The viewport's 64-bit arguments shrink to four bytes each:
  // 3024 is 0BD0, 1890 is 0762 and 224 is E0.
  const std::vector<Payload> payloads = {
      {"viewer: KEY repeat is down = 2",
       [&] { return builders.key(36, KeyState::repeat, 0x100000); }, "00240200100000"},
      {"viewer: KEY up", [&] { return builders.key(126, KeyState::up, 0); }, "007E0000000000"},
      {"viewer: MOUSE_BUTTON other button, double", [&] { return builders.button(4, true, 2); },
       "040102"},
      {"viewer: clickCount at least 1", [&] { return builders.button(0, false, 0); }, "000001"},
      {"viewer: MOUSE_ABS clamps", [&] { return builders.mouseAbs(0.5f, 2.0f); },
       "3F0000003F800000"},
      {"viewer: SCROLL", [&] { return builders.scroll(0.0f, -1.0f, 2, 0); },
       "00000000BF8000000200"},
      {"viewer: GESTURE", [&] { return builders.gesture(GestureKind::magnify, 1, 0.5f); },
       "01013F000000"},
      {"viewer: VIEWPORT", [&] { return builders.viewport(3024, 1890, 224); },
       "00000BD000000762000000E0"},
  };
  // Each row is reported under its own label, so one wrong payload does not hide the result of the
  // others.
  for (const Payload& payload : payloads) {
    check(outcomeOf([&] { return payload.build() == hexBytes(payload.expected); }), payload.label);
  }

  // Held by the static_asserts above: they count as passes.
  check(true, "viewer: new type numbers");
  check(true, "viewer: file ops from the host");
  check(true, "viewer: file ops to the host");

  check(outcomeOf([] {
          // The unknown word must be passed over without spoiling the known ones, and a capability
          // that is not listed must stay off.
          const HostCaps caps =
              HostCaps::from(textList({"buttons", "gestures", "clipboardImage", "nonsense"}));
          return caps.buttons && caps.gestures && caps.clipboardImage && !caps.keyRepeat &&
                 !caps.release;
        }),
        "viewer: HOST_INFO caps");
  check(outcomeOf([] {
          // Feeds the list the host really announces into the viewer's reader, so a name changed
          // on one side only shows up here.
          const HostCaps caps = HostCaps::from(textList(Session::capabilities()));
          return caps.buttons && caps.gestures && caps.release && caps.keyRepeat &&
                 caps.clipboardImage && caps.takeover;
        }),
        "viewer: this host's caps are all understood");

  check(outcomeOf([&] {
          // Kind and edition must both fit: a phone with another edition is refused, and so is a
          // Linux viewer that claims the personal edition.
          const auto offers = builders.offersPhoneUpdate;
          return offers("phone", "personal") && !offers("phone", "play") && !offers("mac", "mac") &&
                 !offers("linux", "linux") && !offers("linux", "personal");
        }),
        "host: only the personal phone app is offered this Mac's build, never a computer viewer");
  check(outcomeOf([] {
          // An unknown kind gives no value instead of falling back to one of the two computers.
          return computerKindFrom("linux") == ComputerKind::linux &&
                 computerKindFrom("mac") == ComputerKind::mac &&
                 rawValue(ComputerKind::mac) == "mac" && !computerKindFrom("phone");
        }),
        "host: computer viewers are mac and linux");
  check(outcomeOf([] {
          struct Row {
            const char* setting;
            std::set<std::string> decoders;
            bool hevcInHardware;
            VideoCodec codec;
          };
          const std::set<std::string> both = {"hevc", "avc"};
          // The decoders outrank the setting: "hevc" with a viewer that knows only "avc" still
          // gives H.264. When both codecs can be decoded, the setting decides, and "auto" follows
          // the host's hardware.
          const std::vector<Row> rows = {
              {"hevc", {"avc"}, true, VideoCodec::h264},
              {"auto", {"avc"}, true, VideoCodec::h264},
              {"hevc", both, true, VideoCodec::hevc},
              {"auto", both, true, VideoCodec::hevc},
              {"h264", both, true, VideoCodec::h264},
              // This host without HEVC in hardware gives "auto" the faster stream.
              {"auto", both, false, VideoCodec::h264},
          };
          for (const Row& row : rows) {
            // The first row that differs ends the case, so the result does not tell which row it
            // was.
            if (chooseVideoCodec(row.setting, row.decoders, row.hevcInHardware) != row.codec) {
              return false;
            }
          }
          return true;
        }),
        "host: a viewer that decodes only H.264 (Linux) gets H.264, whatever its settings");
}

void keys(const Check& check, const KeyRules& rules) {
  const auto down = [&rules](std::uint16_t code, std::uint64_t flags) {
    return rules.modifierDown(code, flags);
  };
  // 0x100008 is the ⌘ class bit 0x100000 plus the device bit 0x8 of the left key. Code 55 is the
  // left ⌘ and 54 the right, so only 55 may read as down.
  check(outcomeOf([&] { return down(55, 0x100008) && !down(54, 0x100008); }),
        "keys: left vs right ⌘");
  // While the right ⌘ is held the class bit stays set, so it cannot show that the left one went
  // up. The device bit decides: 0x10 is the right key's.
  check(outcomeOf([&] { return !down(55, 0x100010); }),
        "keys: letting go of left ⌘ while right is held");
  // 0x42000 is the ⌃ class bit 0x40000 plus the right key's device bit 0x2000, so code 62 is down
  // and the left key's 59 is not.
  check(outcomeOf([&] { return down(62, 0x42000) && !down(59, 0x42000); }), "keys: right ⌃");
  // Caps Lock has no left and right, so its class bit alone decides. The bit follows the lock, not
  // the finger on the key.
  check(outcomeOf([&] { return down(57, 0x10000) && !down(57, 0); }),
        "keys: Caps Lock follows its toggle");
  // No device bit is set here either; the class bit 0x800000 is enough for code 63.
  check(outcomeOf([&] { return down(63, 0x800000); }), "keys: fn / Globe");
  // Code 0 is an ordinary letter key on a Mac, so it must not be taken for a missing code or for a
  // modifier.
  check(outcomeOf([&] { return !rules.isModifier(0) && rules.isModifier(58); }),
        "keys: modifier codes");
  // Held by the static_assert on kForwardedFlags: a different mask would stop the build, so
  // reaching this line is the pass.
  check(true, "keys: flags keep modifiers and device bits only");

  // The keys as the viewer window reads them from X: Super held, Tab auto-repeating, Super let
  // go. Read in that order, reported in the cases' order.
  ViewerKeys reader;
  // Kept outside the reading step because the cases report in another order than the keys are
  // read. A key that was not read stays empty and fails its own case.
  std::optional<ViewerKeys::Key> superDown;
  std::optional<ViewerKeys::Key> tab;
  std::optional<ViewerKeys::Key> superUp;
  outcomeOf([&] {
    // One reader must see all three events in this order. Tab's call says nothing about Super, so
    // the ⌘ flag expected on Tab has to come from the press read just before.
    superDown = reader.read(true, kSuperLeft, false, 0);
    tab = reader.read(true, kTab, true, 0);
    superUp = reader.read(false, kSuperLeft, false, 0);
    return true;
  });
  check(outcomeOf([&] {
          // X keycode 23 must come out as the Mac's code for Tab, 48, and the repeat mark as its
          // own state and not as a second press.
          return tab && tab->code == 48 && tab->state == KeyState::repeat &&
                 (tab->flags & kCommand) != 0;
        }),
        "keys: ⌘Tab through the tap");
  check(outcomeOf([&] {
          // What was read goes through the modifier rules instead of being compared with fixed
          // numbers, so the code and the flags must agree about which ⌘ key is down.
          return superDown && rules.isModifier(superDown->code) &&
                 down(superDown->code, superDown->flags);
        }),
        "keys: ⌘ down through the tap");
  check(outcomeOf([&] {
          // The release must still name a modifier code, but its flags must no longer show that
          // key as held.
          return superUp && rules.isModifier(superUp->code) && !down(superUp->code, superUp->flags);
        }),
        "keys: ⌘ up through the tap");
}

}  // namespace tessaranth::ViewerSelfTest
