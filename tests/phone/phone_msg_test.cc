/*
 * Checks the phone messages at byte and JSON level: the payload writers against hex literals, the
 * video configuration and frame by encoding and reading back, and the JSON replies through the
 * state and unlock result they produce. Binary readers answer bad input by throwing a WireError,
 * while the JSON readers fall back to defaults or to a failed result. Most tests walk a table of
 * rows and print the row's input on failure. One test carries a name on into a PhoneScreen
 * headline to show that it arrives there already cleaned.
 */
#include "phone/phone_msg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "phone/phone_screen.h"
#include "wire/peer_text.h"
#include "wire/wire_error.h"

namespace tessaranth {
namespace {

// The result of fromHex is dereferenced unchecked, so pass only well-formed hex literals.
Bytes hexBytes(const char* text) { return *fromHex(text); }

TEST(PhoneMsgTest, WritersGiveTheExactBytes) {
  struct Case {
    const char* what;
    Bytes payload;
    const char* hex;
  };
  // Numbers are big-endian. A touch is the action byte, the second argument as a byte, then two
  // 32-bit floats: 0.5 is 3f000000 and 0.25 is 3e800000. Coordinates are clamped to 0..1, so 1.5
  // becomes 3f800000, and negative zero loses its sign bit. A key takes two bytes for the code (66
  // is 0042), one for the pressed flag and four for the last argument. Text has a flag byte and
  // then raw UTF-8 without a length, so empty text is one byte.
  const Case cases[] = {
      {"touch", PhoneMsg::touch(PhoneTouchAction::down, 0, 0.5f, 0.25f), "00003f0000003e800000"},
      {"clamped touch", PhoneMsg::touch(PhoneTouchAction::move, 0, 1.5f, -1.0f),
       "01003f80000000000000"},
      {"touch at zero and one", PhoneMsg::touch(PhoneTouchAction::cancel, 2, -0.0f, 1.0f),
       "0302000000003f800000"},
      {"key", PhoneMsg::key(66, true, 0x1000), "00420100001000"},
      {"key up", PhoneMsg::key(0xffff, false, 0xffffffff), "ffff00ffffffff"},
      {"text", PhoneMsg::text("h\xc3\xa9", true), "0168c3a9"},
      {"empty text", PhoneMsg::text("", false), "00"},
      {"ack", PhoneMsg::ack(16909060), "01020304"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(c.payload), c.hex) << c.what;
    // Reserved at the exact size: no slack left behind in every payload.
    EXPECT_EQ(c.payload.capacity(), c.payload.size()) << c.what;
  }
}

TEST(PhoneMsgTest, ATouchPassesANanUnchanged) {
  Bytes payload =
      PhoneMsg::touch(PhoneTouchAction::up, 0, std::numeric_limits<float>::quiet_NaN(), 0.5f);
  ASSERT_EQ(payload.size(), 10u);
  // Bytes 2 to 5 hold x. NaN has many bit patterns, so the test rebuilds the float and asks isnan
  // instead of comparing hex.
  float x = std::bit_cast<float>(static_cast<std::uint32_t>(payload[2] << 24 | payload[3] << 16 |
                                                            payload[4] << 8 | payload[5]));
  EXPECT_TRUE(std::isnan(x));
}

TEST(PhoneMsgTest, AConfigurationWritesAndReadsBack) {
  // The header is 11 bytes: codec 02, width 0000073c (1852), height 00000780 (1920), rotation 01
  // and the flags 01. The parameter sets fill the rest, with no length of their own.
  PhoneVideoConfig config{VideoCodec::hevc, 1852, 1920, 1, true, false, hexBytes("000000014001")};
  Bytes payload = config.encoded();
  EXPECT_EQ(hex(payload),
            "020000073c0000078001010000000140"
            "01");
  EXPECT_EQ(payload.capacity(), payload.size());
  EXPECT_EQ(PhoneVideoConfig::read(payload), config);

  // Largest width, smallest height and the full rotation byte. The horizontal flag is set without
  // the hinge flag, which shows that the two bits travel independently.
  PhoneVideoConfig flags{VideoCodec::h264, 16384, 1, 255, false, true, {}};
  EXPECT_EQ(PhoneVideoConfig::read(flags.encoded()), flags);
}

TEST(PhoneMsgTest, ConfigurationReadsAndRejections) {
  struct Case {
    const char* hex;
    std::optional<WireError> error;
  };
  // The reader checks codec, then length, then size, and a row with two faults shows which one is
  // reported. Each side must lie in 1..16384: 00004000 passes, while 0 and 00004001 (16385) are
  // rejected. An empty payload has no codec byte to judge, so it counts as truncated.
  const Case cases[] = {
      {"0900000001000000010000", WireError::badMessage("phone codec")},
      // The codec is checked before the length.
      {"09", WireError::badMessage("phone codec")},
      {"", WireError::truncated()},
      {"0100000000000000010000", WireError::badMessage("phone size")},
      {"0100004001000000010000", WireError::badMessage("phone size")},
      {"0100000001000040010000", WireError::badMessage("phone size")},
      // Short with a bad size: truncated wins.
      {"01000000000000000100", WireError::truncated()},
      {"0100000001000000010000", std::nullopt},
      {"0100004000000040000300", std::nullopt},
  };
  for (const auto& c : cases) {
    Bytes payload = hexBytes(c.hex);
    if (c.error) {
      // A plain EXPECT_THROW would accept any WireError; catching it lets the row compare which
      // error it was.
      try {
        PhoneVideoConfig::read(payload);
        ADD_FAILURE() << c.hex << " was accepted";
      } catch (const WireError& error) {
        EXPECT_EQ(error, *c.error) << c.hex << ": " << error.describe();
      }
    } else {
      auto config = PhoneVideoConfig::read(payload);
      EXPECT_TRUE(config.parameterSets.empty()) << c.hex;
    }
  }
  // The flags byte 03 sets both bits: bit 0 is the hinge, bit 1 its horizontal direction. The one
  // byte after the header becomes the parameter sets.
  auto bits = PhoneVideoConfig::read(hexBytes("0100000001000000010203ff"));
  EXPECT_EQ(bits.rotation, 2);
  EXPECT_TRUE(bits.hinge);
  EXPECT_TRUE(bits.hingeHorizontal);
  EXPECT_EQ(bits.parameterSets, hexBytes("ff"));
}

TEST(PhoneMsgTest, AFrameWritesReadsBackAndViewsItsPayload) {
  // Kept in a named variable because the frame only views these bytes. The encoded size is 4 for
  // the id, 1 for the flags, 8 for the timestamp and 5 for the data, 18 in all.
  Bytes data = hexBytes("0000000165");
  PhoneVideoFrame frame{77, true, 123456789, data};
  Bytes payload = frame.encoded();
  EXPECT_EQ(payload.size(), 18u);
  EXPECT_EQ(payload.capacity(), payload.size());
  auto read = PhoneVideoFrame::read(payload);
  EXPECT_EQ(read.id, 77u);
  EXPECT_TRUE(read.isKey);
  EXPECT_EQ(read.ptsMicros, 123456789u);
  EXPECT_EQ(Bytes(read.data.begin(), read.data.end()), data);
  // A view into the payload, not a copy.
  EXPECT_EQ(read.data.data(), payload.data() + 13);

  Bytes header(13, 0);
  header[4] = 0xfe;  // only bit 0 counts
  auto empty = PhoneVideoFrame::read(header);
  EXPECT_FALSE(empty.isKey);
  EXPECT_TRUE(empty.data.empty());
  // One byte less than the 13-byte header, which on its own was still a valid frame with empty
  // data.
  Bytes shortPayload(12, 0);
  EXPECT_THROW(PhoneVideoFrame::read(shortPayload), WireError);
}

TEST(PhoneMsgTest, StateRows) {
  struct Case {
    const char* json;
    PhoneState expected;
  };
  // Starts from a default state and applies the row's changes, so a row names only the fields that
  // should differ from the default.
  auto state = [](auto change) {
    PhoneState s;
    change(s);
    return s;
  };
  // A wrongly typed field is skipped on its own: with "locked" and "name" malformed, "model" is
  // still read. A boolean "locked" also sets lockKnown, even when it is false, so "unlocked" and
  // "not told" stay distinct. A display needs an object with a nonzero width, otherwise it stays
  // unset.
  const Case cases[] = {
      {R"({"sharing":true,"control":false,"reason":null,"name":"Fold"})", state([](PhoneState& s) {
         s.sharing = true;
         s.name = "Fold";
       })},
      {R"({"sharing":false,"reason":"locked","locked":true,"screenOn":false,"secure":true,)"
       R"("unlock":true,"keepsWhenLocked":false})",
       state([](PhoneState& s) {
         s.reason = "locked";
         s.locked = true;
         s.lockKnown = true;
         s.screenOn = false;
         s.secure = true;
         s.canUnlock = true;
       })},
      {"{}", PhoneState{}},
      {"not json", PhoneState{}},
      {"[true]", PhoneState{}},
      {R"({"supported":"no","locked":"yes","name":5,"model":"Pixel 9"})",
       state([](PhoneState& s) { s.model = "Pixel 9"; })},
      {R"({"supported":false,"locked":false,"asking":true,"startsItself":true,"control":true})",
       state([](PhoneState& s) {
         s.supported = false;
         s.lockKnown = true;
         s.asking = true;
         s.startsItself = true;
         s.control = true;
       })},
      {R"({"display":{"w":1080,"h":2400}})", state([](PhoneState& s) {
         s.display = PhoneGeometry{};
         s.display->width = 1080;
         s.display->height = 2400;
       })},
      {R"({"display":{"w":0,"h":2400}})", PhoneState{}},
      {R"({"display":[1080,2400]})", PhoneState{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PhoneState::fromJson(jsonObject(bytesOf(c.json))), c.expected) << c.json;
  }
}

// A phone's texts are cut where they are read, on a character boundary, so that no widget or
// line downstream ever holds a megabyte of name, and lose the direction controls that would
// reorder the sentences they are shown in.
TEST(PhoneMsgTest, LongStateTextsAreCutWhereTheyAreRead) {
  // Appends whole pieces until the length is reached, so the result may overshoot but never ends
  // inside a character: 4000 bytes of the euro sign give 4002.
  auto repeated = [](std::string_view piece, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += piece;
    return text;
  };
  struct Case {
    const char* key;
    std::string sent;
    std::size_t limit;
    std::string kept;
  };
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes: 128 is not a multiple
  // With a limit of 128, the euro row keeps 42 signs or 126 bytes, since a 43rd would end at 129.
  const Case cases[] = {
      {"name", repeated("W", 1 << 20), kMaxPeerName, std::string(kMaxPeerName, 'W')},
      {"model", repeated(euro, 4000), kMaxPeerName, repeated(euro, kMaxPeerName - 2)},
      {"reason", repeated("x", 1 << 20), kMaxPeerSentence, std::string(kMaxPeerSentence, 'x')},
      {"name", "Pixel 9", kMaxPeerName, "Pixel 9"},
      // Direction controls would turn the card's "Show … here" around.
      {"name", "\u202E\u202E\u202EEvil", kMaxPeerName, "Evil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    JsonValue json = JsonValue::object();
    json[c.key] = c.sent;
    const PhoneState state = PhoneState::fromJson(json);
    // Any key other than "name" and "model" falls through to the reason, so a row with a new key
    // needs its own branch here.
    const std::optional<std::string>& read = std::string_view(c.key) == "name"    ? state.name
                                             : std::string_view(c.key) == "model" ? state.model
                                                                                  : state.reason;
    ASSERT_TRUE(read);
    EXPECT_LE(read->size(), c.limit);
    EXPECT_EQ(*read, c.kept);
  }
  // The title inserts a name as it is, so the cleaning has to happen in fromJson.
  JsonValue evil = JsonValue::object();
  evil["name"] = "\u202E\u202E\u202EEvil";
  EXPECT_EQ(PhoneScreen(PhoneScreen::Kind::ready).title(*PhoneState::fromJson(evil).name),
            "Show Evil here");
}

TEST(PhoneMsgTest, UnlockResultRows) {
  struct Case {
    const char* json;
    PhoneUnlockResult expected;
  };
  // Matching is exact and case-sensitive. Unknown words, a non-string, a missing field and bytes
  // that aren't JSON all end as failed, so unreadable replies can't pass for success.
  const Case cases[] = {
      {R"({"result":"nocontrol"})", PhoneUnlockResult::noControl},
      {R"({"result":"ok"})", PhoneUnlockResult::ok},
      {R"({"result":"wrong"})", PhoneUnlockResult::wrong},
      {R"({"result":"mismatch"})", PhoneUnlockResult::mismatch},
      {R"({"result":"needed"})", PhoneUnlockResult::needed},
      {R"({"result":"OK"})", PhoneUnlockResult::failed},
      {R"({"result":1})", PhoneUnlockResult::failed},
      {"{}", PhoneUnlockResult::failed},
      {"\xff\xfe", PhoneUnlockResult::failed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(phoneUnlockResultFromPayload(bytesOf(c.json)), c.expected) << c.json;
  }
  EXPECT_EQ(phoneUnlockResultName(PhoneUnlockResult::noControl), "nocontrol");
}

TEST(PhoneMsgTest, RawBytesOfNavAndTouch) {
  // Probes both sides of each range: navigation values run from 1 to 11 with 0 unused, touch
  // actions end at 3.
  EXPECT_EQ(phoneNavFromRaw(0), std::nullopt);
  EXPECT_EQ(phoneNavFromRaw(1), PhoneNav::back);
  EXPECT_EQ(phoneNavFromRaw(11), PhoneNav::mute);
  EXPECT_EQ(phoneNavFromRaw(12), std::nullopt);
  EXPECT_EQ(phoneTouchActionFromRaw(3), PhoneTouchAction::cancel);
  EXPECT_EQ(phoneTouchActionFromRaw(4), std::nullopt);
}

}  // namespace
}  // namespace tessaranth
