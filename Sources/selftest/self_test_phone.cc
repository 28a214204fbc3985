// SelfTest's own groups on the phone's side: the phone's wire, the Annex B helpers, the scroll
// drag, the key map and the system shortcuts. Each case calls check() itself, so a failure
// prints the line of its check here.
#include <cmath>
#include <string>
#include <vector>

#include "phone/phone_chrome_model.h"
#include "selftest/self_test.h"
#include "wire/json.h"

namespace tessaranth {
namespace {

// Spaces only group the bytes for reading and are dropped before parsing, so "00 1E" is parsed as
// "001E". Text that doesn't parse becomes empty Bytes instead of an error, so a typo in an
// expected value shows up as a failed comparison, unless the code under test also gives nothing.
Bytes fromHexText(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  return fromHex(digits).value_or(Bytes{});
}

// Puts the real ScrollTouch behind the interface the scroll group drives. The finger's state lives
// in touch_ from one step to the next, so a scenario that must begin with no finger down needs a
// new object.
class ProductScrollTouch final : public ScrollTouchUnderTest {
 public:
  std::vector<ScrollTouch::Event> step(ScrollTouch::Phase phase, bool momentum, Point start,
                                       double dx, double dy, bool precise, Size picture,
                                       double now) override {
    // The phone window's own path, where momentum is dropped.
    return touch_.scroll(phase, momentum, start, dx, dy, precise, picture, now);
  }
  std::vector<ScrollTouch::Event> lift() override { return touch_.lift(); }
  bool expired(double now) const override { return touch_.expired(now); }

 private:
  ScrollTouch touch_;
};

// Reduces events to their actions so that a whole sequence compares in one expression. The scroll
// checks compare this list first and index into the events only after &&, which keeps events[0]
// from being read on an empty list.
std::vector<PhoneTouchAction> actions(const std::vector<ScrollTouch::Event>& events) {
  std::vector<PhoneTouchAction> list;
  for (const auto& event : events) list.push_back(event.action);
  return list;
}

// The bound is strict, and a NaN on either side compares false, so a broken coordinate fails its
// check.
bool near(double a, double b, double within) { return std::abs(a - b) < within; }

// A setting that holds Off gives a null pointer here and so matches no keys at all.
bool keysAre(const SystemShortcut::Setting& setting, std::uint16_t code, std::uint32_t flags) {
  const auto* keys = std::get_if<SystemShortcut::Keys>(&setting);
  return keys && keys->code == code && keys->flags == flags;
}

// "⌃↑ (default)", "⌥⌃→", "off".
std::string shortcutText(const SystemShortcut::Setting& setting, SystemShortcut::Keys defaults) {
  const auto* keys = std::get_if<SystemShortcut::Keys>(&setting);
  if (!keys) return "off";
  std::string text;
  // Each modifier bit is tested on its own and appended in this fixed order, whatever else is set.
  // Flags 0xC0000 are 0x40000 plus 0x80000, so with code 126 the text is "⌃⌥↑".
  if (keys->flags & 0x20000) text += "⇧";
  if (keys->flags & 0x40000) text += "⌃";
  if (keys->flags & 0x80000) text += "⌥";
  if (keys->flags & 0x100000) text += "⌘";
  switch (keys->code) {
    case 123:
      text += "←";
      break;
    case 124:
      text += "→";
      break;
    case 125:
      text += "↓";
      break;
    case 126:
      text += "↑";
      break;
    default:
      // A key without an arrow symbol is shown by its number, for example "key 49", so a
      // reassigned shortcut is still readable in the report.
      text += "key " + std::to_string(keys->code);
  }
  if (*keys == defaults) text += " (default)";
  return text;
}

}  // namespace

PhoneInputParts PhoneInputParts::product() {
  PhoneInputParts parts;
  // A factory rather than one shared object: each scenario in scroll() calls it for itself, so a
  // finger left down by one can't change the next.
  parts.scrollTouch = [] { return std::make_unique<ProductScrollTouch>(); };
  return parts;
}

// Most message checks compare against literal bytes, which pins the format itself. The two round
// trips only show that encoding and reading agree with each other, so a change of layout made on
// both sides would pass them.
void SelfTest::wire(const PhoneWireParts& parts) {
  // Ten bytes: the action, the second argument, then x and y as big-endian 32-bit floats. 0.5 is
  // 3F 00 00 00 and 0.25 is 3E 80 00 00.
  check(outcomeOf([&] {
          return parts.touch(PhoneTouchAction::down, 0, 0.5f, 0.25f) ==
                 fromHexText("00 00 3F 00 00 00 3E 80 00 00");
        }),
        "touch encoding");
  // Both coordinates are brought into 0 to 1 before encoding: 1.5 becomes 1.0, which is 3F 80 00
  // 00, and -1.0 becomes 0, four zero bytes. The first byte is now 01, for a move.
  check(outcomeOf([&] {
          return parts.touch(PhoneTouchAction::move, 0, 1.5f, -1.0f) ==
                 fromHexText("01 00 3F 80 00 00 00 00 00 00");
        }),
        "touch clamps to the picture");
  check(outcomeOf([] { return PhoneMsg::share(true, 3, 0, 0) == fromHexText("01 03 00 00 00"); }),
        "share start");
  // Shows the field widths that the zeros of the previous check hide: a flag byte, one byte for 1,
  // two big-endian bytes for 1280 (05 00) and one byte for 30 (1E).
  check(outcomeOf(
            [] { return PhoneMsg::share(false, 1, 1280, 30) == fromHexText("00 01 05 00 1E"); }),
        "share fields");
  // The key code takes two bytes, the flag one and the last argument four, all big-endian: 0x1000
  // is sent as 00 00 10 00.
  check(outcomeOf([] {
          return PhoneMsg::key(0x42, true, 0x1000) == fromHexText("00 42 01 00 00 10 00");
        }),
        "key encoding");
  // The flag comes first and the UTF-8 bytes fill the rest. No length is sent, so the text ends
  // where the payload ends; the two-byte é also shows that bytes pass through unchanged.
  check(outcomeOf([] { return PhoneMsg::text("h\xC3\xA9", true) == fromHexText("01 68 C3 A9"); }),
        "text encoding");
  check(outcomeOf([] {
          return Bytes{static_cast<std::uint8_t>(PhoneNav::recents)} == fromHexText("03");
        }),
        "nav encoding");
  // Four different bytes, so that any other byte order would give a different payload.
  check(outcomeOf([] { return PhoneMsg::ack(0x01020304) == fromHexText("01 02 03 04"); }),
        "ack encoding");
  check(outcomeOf([] {
          PhoneVideoConfig config;
          config.codec = VideoCodec::hevc;
          config.width = 1852;
          config.height = 1920;
          config.rotation = 1;
          config.hinge = true;
          config.hingeHorizontal = false;
          config.parameterSets = fromHexText("00 00 00 01 40 01");
          return PhoneVideoConfig::read(config.encoded()) == config;
        }),
        "video config round trip");
  // The payload opens with 09, which names no codec. Reading must throw a std::exception;
  // returning normally, with whatever config, is the failure.
  check(outcomeOf([] {
          try {
            PhoneVideoConfig::read(fromHexText("09 00 00 00 01 00 00 00 01 00 00"));
            return false;
          } catch (const std::exception&) {
            return true;
          }
        }),
        "unknown codec rejected");
  check(outcomeOf([] {
          const Bytes data = fromHexText("00 00 01 65 88");
          PhoneVideoFrame frame;
          frame.id = 77;
          frame.isKey = true;
          frame.ptsMicros = 123'456'789;
          frame.data = data;
          const Bytes payload = frame.encoded();
          const PhoneVideoFrame read = PhoneVideoFrame::read(payload);
          return read.id == 77 && read.isKey && read.ptsMicros == 123'456'789 &&
                 Bytes(read.data.begin(), read.data.end()) == data;
        }),
        "video frame round trip");
  // Each check that uses this parses the text again, inside its own outcomeOf call. The JSON has
  // neither a "supported" entry nor any lock entry, so the two checks below also fix what those
  // fields are when absent.
  const auto state = [] {
    return PhoneState::fromJson(
        jsonObject(bytesOf(R"({"sharing":true,"control":false,"reason":null,"name":"Fold"})")));
  };
  // `supported` must be true although the JSON doesn't mention it, and a null reason must read as
  // no reason at all.
  check(outcomeOf([&] {
          const PhoneState s = state();
          return s.supported && s.sharing && !s.control && !s.reason && s.name == "Fold";
        }),
        "state json");
  // Without a "locked" entry, lockKnown stays false, which tells "not locked" apart from "not
  // told". The screen counts as on, so a phone that sends no screen state isn't taken for a dark
  // one.
  check(outcomeOf([&] {
          const PhoneState s = state();
          return !s.lockKnown && !s.locked && s.screenOn;
        }),
        "older phones say nothing about the lock");
  // Once "locked" is present, lockKnown becomes true. The "unlock" entry lands in canUnlock, the
  // one name here that differs between the JSON and the struct.
  check(outcomeOf([] {
          const PhoneState s = PhoneState::fromJson(jsonObject(bytesOf(
              R"({"sharing":false,"reason":"locked","locked":true,"screenOn":false,"secure":true,)"
              R"("unlock":true,"keepsWhenLocked":false})")));
          return s.locked && s.lockKnown && !s.screenOn && s.secure && s.canUnlock &&
                 !s.keepsWhenLocked;
        }),
        "lock state json");
  // The payload is the bare text with no flag or length before it, so empty text gives an empty
  // payload.
  check(outcomeOf([] {
          return PhoneMsg::unlock("9082") == bytesOf("9082") && PhoneMsg::unlock("").empty();
        }),
        "unlock payload");
  check(outcomeOf([] {
          return phoneUnlockResultFromPayload(bytesOf(R"({"result":"ok"})")) ==
                     PhoneUnlockResult::ok &&
                 phoneUnlockResultFromPayload(bytesOf(R"({"result":"nocontrol"})")) ==
                     PhoneUnlockResult::noControl;
        }),
        "unlock results");
  // An object without a "result" must read as failed, so an incomplete answer is never shown as a
  // successful unlock.
  check(outcomeOf([] {
          return phoneUnlockResultFromPayload(bytesOf("{}")) == PhoneUnlockResult::failed;
        }),
        "unknown unlock result: failed");
  // One model, changed step by step.
  PhoneChromeModel model;
  check(outcomeOf([&] {
          model.screen = PhoneScreen(PhoneScreen::Kind::sharing);
          model.hasVideo = true;
          return model.showingPicture() && !model.showingLock();
        }),
        "unlocked: the picture");
  // Sharing and hasVideo carry over from the step before, so the lock alone must switch from the
  // picture to the card. Moving or removing one of these checks changes what the later ones test.
  check(outcomeOf([&] {
          model.locked = true;
          return !model.showingPicture() && model.showingLock();
        }),
        "locked while shown: the lock card over the picture");
  check(outcomeOf([&] {
          model.screen = PhoneScreen::ended(std::string(PhoneScreen::Reason::locked));
          return model.showingLock();
        }),
        "a lock ended sharing: the lock card");
  // model.locked is still true here, so this shows that the lock flag alone isn't enough once
  // sharing has ended: the reason for the ending decides.
  check(outcomeOf([&] {
          model.screen = PhoneScreen::ended(std::string(PhoneScreen::Reason::denied));
          return !model.showingLock();
        }),
        "other endings: their own message");
}

// Only splitting into units goes through `parts` and can be replaced; lengthPrefixed and
// parameterSets are called on AnnexB directly.
void SelfTest::annexB(const AnnexBParts& parts) {
  // In order: a delimiter (09), SPS (67), PPS (68), a key slice (65) and another slice (41). The
  // low five bits of the first byte are the type, so 0x67 is 7. The PPS follows a three-byte start
  // code and the others a four-byte one, the SPS has a zero inside it, and two spare zeros end the
  // buffer.
  const Bytes h264 = fromHexText(
      "00 00 00 01 09 F0 00 00 00 01 67 42 00 1F 00 00 01 68 CE 38 80 00 00 00 01 65 88 84 "
      "00 00 00 01 41 9A 00 00");
  // HEVC keeps its type in the six bits above the lowest one, so 0x40 is 32 (VPS), 0x42 is 33
  // (SPS) and 0x44 is 34 (PPS). The PPS is placed ahead of the VPS on purpose of the ordering
  // check below: copying the sets in stream order would fail it.
  const Bytes hevc = fromHexText(
      "00 00 00 01 46 01 50 00 00 00 01 44 01 C1 00 00 00 01 40 01 0C 00 00 00 01 42 01 01 "
      "00 00 00 01 26 01 AF 11");
  const auto units = [&] { return parts.units(h264); };
  check(outcomeOf([&] { return units().size() == 5; }), "five NAL units");
  check(outcomeOf([&] {
          Bytes headers;
          for (const AnnexB::Range& range : units()) {
            // The range is checked before the header byte is read, so a bad splitter fails the
            // check instead of reading outside the buffer.
            if (range.start >= range.end || range.end > h264.size()) return false;
            headers.push_back(h264[range.start]);
          }
          return headers == Bytes{0x09, 0x67, 0x68, 0x65, 0x41};
        }),
        "unit headers");
  // The last unit must end after 41 9A, without the two zeros behind it. Its bounds are tested
  // before they become iterators, since an iterator past the end would be undefined behaviour.
  check(outcomeOf([&] {
          const auto all = units();
          if (all.empty() || all.back().start > all.back().end || all.back().end > h264.size()) {
            return false;
          }
          return Bytes(h264.begin() + static_cast<std::ptrdiff_t>(all.back().start),
                       h264.begin() + static_cast<std::ptrdiff_t>(all.back().end)) ==
                 Bytes{0x41, 0x9A};
        }),
        "trailing zeros dropped");
  // Each slice is preceded by its length as four big-endian bytes: 3 for 65 88 84 and 2 for 41 9A.
  // The delimiter and the parameter sets are left out, and the trailing zeros aren't counted in
  // the second length.
  const Bytes slices = fromHexText("00 00 00 03 65 88 84 00 00 00 02 41 9A");
  check(outcomeOf([&] { return AnnexB::lengthPrefixed(h264, false) == slices; }),
        "length-prefixed slices only");
  // The PPS is followed by a four-byte start code, whose first zero must not end up as a fifth
  // byte of the PPS. The zero inside the SPS must stay.
  check(outcomeOf([&] {
          return AnnexB::parameterSets(h264, false) ==
                 std::vector<Bytes>{fromHexText("67 42 00 1F"), fromHexText("68 CE 38 80")};
        }),
        "SPS, PPS");
  check(outcomeOf([&] {
          const auto sets = AnnexB::parameterSets(hevc, true);
          return sets.size() == 3 && !sets[0].empty() && !sets[1].empty() && !sets[2].empty() &&
                 sets[0][0] == 0x40 && sets[1][0] == 0x42 && sets[2][0] == 0x44;
        }),
        "VPS, SPS, PPS in order");
  check(outcomeOf([&] {
          return AnnexB::lengthPrefixed(hevc, true) == fromHexText("00 00 00 04 26 01 AF 11");
        }),
        "HEVC slice only");
  // Both an empty buffer and one with bytes but no start code must give no units; the second must
  // not come back as one unit.
  check(outcomeOf([&] {
          return parts.units(Bytes{}).empty() && parts.units(Bytes{0x01, 0x02, 0x03}).empty();
        }),
        "no start code, no units");
  check(outcomeOf([&] {
          // The access unit two bytes into a larger buffer.
          Bytes larger{0x09, 0x09};
          larger.insert(larger.end(), h264.begin(), h264.end());
          // Positions have to be counted from the start of the view. Counted from the start of
          // `larger`, each slice would be cut two bytes off and the result would differ from the
          // one for h264 alone.
          return AnnexB::lengthPrefixed(ByteView(larger).subspan(2), false) == slices;
        }),
        "Data slices");
}

// Each block is one gesture on a new object. Times are passed in, so nothing waits; the steps
// change the finger's state, so those made inside a check must run in this order.
void SelfTest::scroll(const PhoneInputParts& parts) {
  // A picture 400 × 800 points: one wheel line moves the finger 28 points, 0.035 of its height.
  const Size picture{400, 800};
  {
    auto touch = parts.scrollTouch();
    const auto first =
        touch->step(ScrollTouch::Phase::none, false, {0.5, 0.5}, 0, -1, false, picture, 0);
    check(outcomeOf([&] {
            return actions(first) == std::vector{PhoneTouchAction::down, PhoneTouchAction::move} &&
                   first[0].point == Point{0.5, 0.5};
          }),
          "wheel starts a drag");
    // One line down from the middle: 0.5 - 28 / 800 = 0.465.
    check(outcomeOf([&] { return first.size() == 2 && near(first[1].point.y, 0.465, 0.0001); }),
          "wheel line distance");
    // The start point passed in is again the middle, but a finger that is already down goes on
    // from where it is: 0.465 - 0.035 = 0.43. Starting over would give 0.465 a second time.
    const auto second =
        touch->step(ScrollTouch::Phase::none, false, {0.5, 0.5}, 0, -1, false, picture, 0.05);
    check(outcomeOf([&] {
            return actions(second) == std::vector{PhoneTouchAction::move} &&
                   near(second[0].point.y, 0.43, 0.0001);
          }),
          "next notch continues");
    // A wheel sends no end of its gesture, so the caller has to ask whether it has been silent
    // long enough and then lift. This does the same with a chosen time.
    const auto quiet = [&](double now) {
      return touch->expired(now) ? touch->lift() : std::vector<ScrollTouch::Event>{};
    };
    // Silence is counted from the second notch at 0.05. Half the limit must leave the finger down,
    // otherwise the next check would have nothing to lift.
    check(outcomeOf([&] { return quiet(0.05 + ScrollTouch::kWheelSilence / 2).empty(); }),
          "not quiet yet");
    check(outcomeOf([&] {
            return actions(quiet(0.05 + 2 * ScrollTouch::kWheelSilence)) ==
                   std::vector{PhoneTouchAction::up};
          }),
          "quiet wheel lets go");
  }
  {
    auto touch = parts.scrollTouch();
    const Point at{0.3, 0.6};
    // A gesture that begins without movement puts the finger down and sends no move.
    check(outcomeOf([&] {
            const auto events =
                touch->step(ScrollTouch::Phase::began, false, at, 0, 0, true, picture, 1);
            return actions(events) == std::vector{PhoneTouchAction::down} && events[0].point == at;
          }),
          "trackpad began");
    // Precise deltas are points, not lines: 40 / 400 moves x from 0.3 to 0.4, and 80 / 800 moves y
    // from 0.6 to 0.7.
    check(outcomeOf([&] {
            const auto events =
                touch->step(ScrollTouch::Phase::changed, false, at, 40, 80, true, picture, 1.01);
            return events.size() == 1 && near(events[0].point.x, 0.4, 0.0001) &&
                   near(events[0].point.y, 0.7, 0.0001);
          }),
          "trackpad follows fingers");
    // The finger must be lifted where it last was, at 0.4, 0.7, and not at the start point that
    // comes with the event.
    check(outcomeOf([&] {
            const auto events =
                touch->step(ScrollTouch::Phase::ended, false, at, 0, 0, true, picture, 1.02);
            return actions(events) == std::vector{PhoneTouchAction::up} &&
                   near(events[0].point.x, 0.4, 0.0001) && near(events[0].point.y, 0.7, 0.0001);
          }),
          "trackpad ended");
    // Momentum after the gesture comes without a phase, as the window gets it: were it taken
    // for a wheel notch, it would put a finger down again.
    check(outcomeOf([&] {
            return touch->step(ScrollTouch::Phase::none, true, at, 0, 30, true, picture, 1.03)
                .empty();
          }),
          "momentum ignored");
  }
  {
    auto touch = parts.scrollTouch();
    const Point at{0.5, 0.9};
    touch->step(ScrollTouch::Phase::began, false, at, 0, 0, true, picture, 2);
    // 0.9 + 80 / 800 would be 1.0, at the very edge. To have room for the rest of the scroll, the
    // finger is lifted, put down elsewhere and moved from there, all within one step.
    const auto past =
        touch->step(ScrollTouch::Phase::changed, false, at, 0, 80, true, picture, 2.01);
    check(outcomeOf([&] {
            return actions(past) == std::vector{PhoneTouchAction::up, PhoneTouchAction::down,
                                                PhoneTouchAction::move};
          }),
          "re-centres at the edge");
    check(outcomeOf([&] {
            for (const auto& event : past) {
              // Written as a negated <= so that a NaN fails too.
              if (!(event.point.y <= 0.9601)) return false;
            }
            // An empty list would get through the loop without a single comparison, so it has to
            // fail here.
            return !past.empty();
          }),
          "stays inside the picture");
  }
}

void SelfTest::keys(const PhoneInputParts& parts, const ShortcutParts& shortcuts) {
  using Action = PhoneKeyMap::Action;
  // One key press and the action it must map to. The label becomes the name of the check.
  struct Case {
    const char* label;
    std::uint16_t code;
    std::optional<std::string> characters;
    bool command, shift, option, control;
    Action expected;
  };
  // The rows cover the choices the map has to make. ⌘V is a paste of its own while ⌘C is sent on
  // as a Ctrl key press. Arrows and F1 arrive with private-use characters (U+F702, U+F704) and ⌃A
  // with the control character 01; none of these may be typed as text.
  const std::vector<Case> cases = {
      {"⌘V pastes", 9, "v", true, false, false, false, Action::of(Action::Kind::paste)},
      {"⌘C copies", 8, "c", true, false, false, false, Action::key(31, PhoneKeyMap::kMetaCtrl)},
      {"Return", 36, "\r", false, false, false, false, Action::key(66, 0)},
      {"Delete", 51, "\x7F", false, false, false, false, Action::key(67, 0)},
      {"⇧←", 123, "\xEF\x9C\x82", false, true, false, false,
       Action::key(21, PhoneKeyMap::kMetaShift)},
      {"Esc is Back", 53, "\x1B", false, false, false, false, Action::button(PhoneNav::back)},
      {"letters type", 0, "a", false, false, false, false, Action::typed("a")},
      {"⌥ characters type", 0, "\xC3\xA5", false, false, true, false, Action::typed("\xC3\xA5")},
      {"F1 does nothing", 122, "\xEF\x9C\x84", false, false, false, false,
       Action::of(Action::Kind::ignore)},
      {"⌃ letters don't type", 0, "\x01", false, false, false, true,
       Action::of(Action::Kind::ignore)},
      {"⌘W closes", 13, "w", true, false, false, false, Action::of(Action::Kind::close)},
  };
  // All rows share the one check below and thus its line number, so the label is what tells a
  // failing row apart.
  for (const Case& c : cases) {
    check(outcomeOf([&] {
            return parts.keyMap(c.code, c.characters, c.command, c.shift, c.option, c.control) ==
                   c.expected;
          }),
          c.label);
  }
  systemShortcuts(shortcuts);
}

void SelfTest::systemShortcuts(const ShortcutParts& parts) {
  const SystemShortcut mission(SystemShortcut::missionControl);
  // The JSON stands for the stored shortcuts: an object keyed by the shortcut's number as text,
  // such as "32" for Mission Control.
  const auto read = [&](SystemShortcut shortcut, const char* json) {
    return parts.setting(shortcut, parseJson(bytesOf(json)));
  };
  constexpr std::uint32_t kControl = 0x40000;
  check(outcomeOf([&] {
          const SystemShortcut::Keys keys = mission.defaultKeys();
          return keys.code == 126 && keys.flags == kControl;
        }),
        "Mission Control: ⌃↑ by default");
  check(outcomeOf([&] {
          return std::holds_alternative<SystemShortcut::Off>(
              read(mission, R"({"32": {"enabled": 0}})"));
        }),
        "Mission Control: turned off");
  // Being enabled without a stored value means the default keys, not Off.
  check(
      outcomeOf([&] { return keysAre(read(mission, R"({"32": {"enabled": 1}})"), 126, kControl); }),
      "Mission Control: on, no keys stored");
  // The second parameter is the key code and the third the flags. 9175040 is 0x8C0000; the
  // 0x800000 bit isn't one of the modifiers compared and must be dropped, which leaves 0xC0000, ⌃
  // and ⌥.
  check(outcomeOf([&] {
          return keysAre(read(mission, R"({"32": {"enabled": 1, "value": {"parameters": )"
                                       R"([65535, 126, 9175040], "type": "standard"}}})"),
                         126, 0xC0000);
        }),
        "Mission Control: a changed shortcut");
  // 8650752 is 0x840000, which without the 0x800000 bit is plain ⌃. A default that was written out
  // must therefore equal one that was never stored.
  check(outcomeOf([&] {
          return keysAre(
              read(SystemShortcut(SystemShortcut::spaceRight),
                   R"({"81": {"enabled": 1, "value": {"parameters": [65535, 124, 8650752]}}})"),
              124, kControl);
        }),
        "Spaces: the default as stored");
  // Two parameters are too few to hold the flags, and "enabled" is missing. The entry must fall
  // back to ⌃↓ and read neither as Off nor as half a shortcut.
  check(outcomeOf([&] {
          return keysAre(read(SystemShortcut(SystemShortcut::appWindows),
                              R"({"33": {"value": {"parameters": [1, 2]}}})"),
                         125, kControl);
        }),
        "shortcuts: junk is the default");
  // This system keeps no hot-key store: every shortcut reads as its default, and the label says
  // so. An `off` reading twice must agree.
  const std::vector<std::pair<SystemShortcut::Id, const char*>> all = {
      {SystemShortcut::missionControl, "missionControl"},
      {SystemShortcut::appWindows, "appWindows"},
      {SystemShortcut::spaceLeft, "spaceLeft"},
      {SystemShortcut::spaceRight, "spaceRight"}};
  bool agree = true;
  std::string items;
  for (const auto& [id, name] : all) {
    const SystemShortcut shortcut(id);
    // Stays "?" in the report when the lambda below leaves before it sets the text.
    std::string text = "?";
    // The reading stands to the left of &&, so it runs for every shortcut even after one has
    // failed. With `agree` first, the later ones would be skipped and listed as "?".
    agree = outcomeOf([&] {
              const SystemShortcut::Setting first = parts.current(shortcut);
              const SystemShortcut::Setting second = parts.current(shortcut);
              text = shortcutText(first, shortcut.defaultKeys());
              return !std::holds_alternative<SystemShortcut::Off>(first) || first == second;
            }) &&
            agree;
    if (!items.empty()) items += ", ";
    items += std::string(name) + ": " + text;
  }
  check(agree, "this Mac's shortcuts read (" + items + ")");
}

}  // namespace tessaranth
