/*
 * Delivers records from a host to a viewer session and checks what each one changes: the session's
 * observable values, the stored host, or what goes back over the link. A record goes in through
 * rig.deliver, and the test reads the result straight afterwards without waiting. Cases share one
 * session where a refused record must leave the earlier state alone, and get a new rig where state
 * left by one case would spoil the next. The link keeps what was sent, so a test empties it with
 * take() before it looks at the answers to later records.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "files/file_msg.h"
#include "platform/png_encoder.h"
#include "support/viewer_session_rig.h"
#include "viewer/host_records.h"
#include "viewer/viewer_session.h"
#include "wire/byte_writer.h"

namespace tessaranth::test {
namespace {

// The initializer runs while static objects are set up, ahead of the tests here, so the variable
// is already in the environment when they run. The constant exists only to carry that call, hence
// the attribute.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint8_t kClientInfo = 0x40;
// The last part of a relay address: 64 lowercase characters. The relay cases below show that 63 of
// them, or 64 uppercase ones, are refused.
const std::string kRoom(64, 'a');

// Four bytes a pixel, so 16 x 16 takes 1024 bytes. The size must be one that encodePng can encode,
// because its result is dereferenced at once.
Bytes pngOf(int width, int height) {
  return *encodePng(width, height,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(width * height) * 4, 0x80));
}

// Four 32-bit floats, 16 bytes in all, and then the picture. The floats travel as their bit
// patterns, so NaN and negative sizes reach the session unchanged.
Bytes cursorShapePayload(float width, float height, float hotX, float hotY, const Bytes& image) {
  ByteWriter writer;
  writer.u32(std::bit_cast<std::uint32_t>(width));
  writer.u32(std::bit_cast<std::uint32_t>(height));
  writer.u32(std::bit_cast<std::uint32_t>(hotX));
  writer.u32(std::bit_cast<std::uint32_t>(hotY));
  writer.bytes(image);
  return std::move(writer).take();
}

class HostDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.session->start();
    rig.online();
  }
  ViewerSession& session() { return *rig.session; }
  // Looks the host up again on each call, so a test sees what the latest record saved.
  std::optional<ViewerHost> stored() { return rig.store->host(ViewerSessionRig::kHostId); }

  ViewerSessionRig rig;
};

// Three bytes cannot hold a frame id and get no answer. Four bytes are answered with those same
// four, although no video configuration has arrived and there is nothing after the id to decode.
TEST_F(HostDispatchTest, AFrameIsAcknowledgedWithItsIdBeforeDecodingOnlyFromFourBytes) {
  rig.deliver(MsgType::videoFrame, Bytes{1, 2, 3});
  EXPECT_EQ(rig.link->count(MsgType::frameAck), 0u);
  rig.deliver(MsgType::videoFrame, Bytes{1, 2, 3, 4});
  EXPECT_THAT(rig.link->of(MsgType::frameAck),
              ElementsAre(ScriptedSessionLink::Sent{byteOf(MsgType::frameAck), Bytes{1, 2, 3, 4}}));

  rig.link->take();
  rig.deliver(MsgType::videoConfig, videoConfigPayload());
  // The id is the first four bytes, highest byte first, so 0x0A0B0C0D comes back as 0A 0B 0C 0D.
  rig.deliver(MsgType::videoFrame, videoFramePayload(true, 0, 0x0A0B0C0D));
  EXPECT_THAT(rig.link->of(MsgType::frameAck),
              ElementsAre(ScriptedSessionLink::Sent{byteOf(MsgType::frameAck),
                                                    Bytes{0x0A, 0x0B, 0x0C, 0x0D}}));
  // One picture in total: the payloads of three and four bytes sent earlier never reached the
  // decoder.
  EXPECT_EQ(rig.decoding->decoded.size(), 1u);
  EXPECT_TRUE(session().hasPicture.get());
  EXPECT_EQ(session().videoSize.get(), rig.decoding->pictureSize);
}

// A zero in the ninth byte hides the cursor and any other value, here 7, shows it. Without that
// byte the visibility stays as it was, and a tenth byte makes no difference.
TEST_F(HostDispatchTest, TheCursorRecordSetsVisibilityFromItsNinthByte) {
  int published = 0;
  session().cursorVisible.observe([&](bool) { ++published; });
  struct Step {
    Bytes payload;
    bool visible;
    int published;
  };
  const Step steps[] = {
      {Bytes(8, 0), true, 0},  // position only
      {Bytes(7, 0), true, 0},  // too short
      {Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0}, false, 1},
      {Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0}, false, 1},  // the same: nothing new
      {Bytes{0, 0, 0, 0, 0, 0, 0, 0, 7, 9}, true, 2},
  };
  // The steps run in order on one session, so each count includes the publications before it: 0,
  // 0, 1, 1, 2.
  for (const Step& step : steps) {
    rig.deliver(MsgType::cursor, step.payload);
    EXPECT_EQ(session().cursorVisible.get(), step.visible);
    EXPECT_EQ(published, step.published);
  }
}

// Both the size in the record and the size the PNG itself states are checked. A refused shape
// leaves the previous one in place instead of clearing it.
TEST_F(HostDispatchTest, ACursorShapeIsKeptOnlyWhenItsSizeAndPictureAreSound) {
  const Bytes image = pngOf(16, 16);
  rig.deliver(MsgType::cursorShape, cursorShapePayload(16, 16, 3, 4, image));
  ASSERT_TRUE(session().cursor.get());
  const CursorShape first = *session().cursor.get();
  EXPECT_EQ(first.width, 16);
  EXPECT_EQ(first.height, 16);
  EXPECT_EQ(first.hotX, 3);
  EXPECT_EQ(first.hotY, 4);
  EXPECT_EQ(first.png, image);

  // A real shape padded with zeros to one byte past the limit.
  Bytes huge = cursorShapePayload(32, 32, 0, 0, pngOf(32, 32));
  huge.resize(HostRecords::kMaxCursorBytes + 1, 0);
  // A PNG keeps its width in bytes 16 to 19, highest byte first. Setting the last two to 0x01
  // gives 256 + 1 = 257, while the pixel data is still that of a 16 x 16 picture.
  Bytes claimsLarge = pngOf(16, 16);
  claimsLarge[19] = 0x01;  // IHDR width 256 + 1: a small file claiming a large picture
  claimsLarge[18] = 0x01;
  // Every ordered comparison with NaN is false, so a check that only rejects sizes below or above
  // a bound would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Bytes payload;
  };
  const Case cases[] = {
      {"width 0", cursorShapePayload(0, 16, 0, 0, image)},
      {"height below 0", cursorShapePayload(16, -1, 0, 0, image)},
      {"NaN width", cursorShapePayload(nan, 16, 0, 0, image)},
      {"257 points wide", cursorShapePayload(257, 16, 0, 0, image)},
      {"not an image", cursorShapePayload(16, 16, 0, 0, bytesOf("GIF89a......"))},
      {"a broken PNG", cursorShapePayload(16, 16, 0, 0, Bytes(image.begin(), image.begin() + 40))},
      {"a PNG of 300 x 300", cursorShapePayload(16, 16, 0, 0, pngOf(300, 300))},
      {"a PNG claiming 257 x 16", cursorShapePayload(16, 16, 0, 0, claimsLarge)},
      {"over 1 MiB", huge},
      {"15 bytes", Bytes(15, 0)},
  };
  for (const Case& c : cases) {
    rig.deliver(MsgType::cursorShape, c.payload);
    EXPECT_EQ(session().cursor.get(), first) << c.what;
  }

  // The upper bound itself is accepted: 256 points, 256 pixels, and a hot spot on the last point,
  // 255.
  const Bytes largest = pngOf(256, 256);
  rig.deliver(MsgType::cursorShape, cursorShapePayload(256, 256, 255, 255, largest));
  ASSERT_TRUE(session().cursor.get());
  EXPECT_EQ(session().cursor.get()->png, largest);
  // A different shape gets a different key, so the two can be told apart by key alone.
  EXPECT_NE(session().cursor.get()->key, first.key);
}

TEST_F(HostDispatchTest, TheStatusSetsTheHostMessageTheLockAndTheUnlockResult) {
  struct Case {
    const char* what;
    std::optional<std::string> os;
    std::string status;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"a null message, recording off", std::nullopt, R"({"message":null,"screenRecording":false})",
       "Screen Recording is off for Vembarlow on Studio"},
      {"a message wins", std::nullopt, R"({"message":"Updating","accessibility":false})",
       "Updating"},
      {"accessibility off", std::nullopt, R"({"accessibility":false})",
       "Accessibility is off for Vembarlow on Studio: you can watch but not control it"},
      {"an empty message", std::nullopt, R"({"message":""})", std::nullopt},
      {"both true", std::nullopt, R"({"screenRecording":true,"accessibility":true})", std::nullopt},
      {"a Linux host without capture", "linux", R"({"screenRecording":false})",
       "Screen capture isn't available for Vembarlow on Studio"},
      {"a Linux host without input", "linux", R"({"message":null,"accessibility":false})",
       "Input isn't available for Vembarlow on Studio: you can watch but not control it"},
  };
  // A new rig for each case, because the system is given when the rig is built and because a
  // message left by one case would carry over into a status that has none.
  for (const Case& c : cases) {
    ViewerSessionRig fresh({.os = c.os});
    fresh.online();
    fresh.deliver(MsgType::status, c.status);
    EXPECT_EQ(fresh.session->hostMessage.get(), c.message) << c.what;
  }

  // A status without "message" keeps the message there is; malformed ones change nothing.
  rig.deliver(MsgType::status, R"({"message":"Updating","locked":true})");
  for (const char* payload : {"{}", "not json", "[1,2]", R"({"locked":"yes"})"}) {
    rig.deliver(MsgType::status, payload);
    EXPECT_EQ(session().hostMessage.get(), "Updating") << payload;
    EXPECT_TRUE(session().locked.get()) << payload;
  }
  // The padding alone is 64 KiB, so the whole text is over that. It is well-formed and would
  // unlock if it were read; the short status after it does exactly that.
  std::string large = R"({"locked":false,"pad":")" + std::string(64 * 1024, 'x') + R"("})";
  rig.deliver(MsgType::status, large);
  EXPECT_TRUE(session().locked.get());
  rig.deliver(MsgType::status, R"({"locked":false})");
  EXPECT_FALSE(session().locked.get());
}

// "already" counts as "done", and both clear the lock. "failed" is shown but leaves the lock, and
// an unknown word changes neither value.
TEST_F(HostDispatchTest, AnUnlockResultIsShownForSixSeconds) {
  struct Case {
    const char* unlock;
    std::optional<std::string> result;
    bool locked;
  };
  const Case cases[] = {
      {"already", "done", false},
      {"done", "done", false},
      {"failed", "failed", true},
      {"wrong", std::nullopt, true},
  };
  for (const Case& c : cases) {
    ViewerSessionRig fresh;
    fresh.online();
    // Locked first, so that a false in the table can only come from the unlock result.
    fresh.deliver(MsgType::status, R"({"locked":true})");
    fresh.deliver(MsgType::status, std::string(R"({"unlock":")") + c.unlock + "\"}");
    EXPECT_EQ(fresh.session->unlockResult.get(), c.result) << c.unlock;
    EXPECT_EQ(fresh.session->locked.get(), c.locked) << c.unlock;
    // Still shown at 5.9 s and gone at 5.9 + 0.1 = 6 s.
    fresh.advance(5900ms);
    EXPECT_EQ(fresh.session->unlockResult.get(), c.result) << c.unlock;
    fresh.advance(100ms);
    EXPECT_EQ(fresh.session->unlockResult.get(), std::nullopt) << c.unlock;
  }

  // A later result does not cancel the earlier clearing.
  rig.deliver(MsgType::status, R"({"unlock":"failed"})");
  // The first result is due to be cleared at 6 s. The second arrives at 4 s and goes at 4 + 2 = 6
  // s, after only two seconds.
  rig.advance(4s);
  rig.deliver(MsgType::status, R"({"unlock":"done"})");
  rig.advance(2s);
  EXPECT_EQ(session().unlockResult.get(), std::nullopt);
}

// The accepted forms are ws or wss, with an optional port and path prefix. Spaces and tabs around
// the address are dropped before it is stored, and a refused address removes the stored one.
TEST_F(HostDispatchTest, HostInformationKeepsOnlyAValidRelayAddress) {
  const std::string valid = "wss://relay.example.net/v1/phone/" + kRoom;
  struct Case {
    std::string url;
    bool kept;
  };
  const Case cases[] = {
      {valid, true},
      {"ws://10.0.0.2:8443/v1/phone/" + kRoom, true},
      {"wss://relay.example.net/tenant_a/x-1/v1/phone/" + kRoom, true},
      {" \t" + valid + "\t ", true},
      {"wss://relay.example.net/v1/phone/" + std::string(64, 'A'), false},
      {"wss://relay.example.net/v1/phone/" + std::string(63, 'a'), false},
      {"wss://relay.example.net/v1/phone/" + kRoom + "/extra", false},
      {"https://relay.example.net/v1/phone/" + kRoom, false},
      {"wss://relay.example.net:123456/v1/phone/" + kRoom, false},
      {"wss://relay.example.net//v1/phone/" + kRoom, false},
      {"wss:///v1/phone/" + kRoom, false},
      {"wss://user@relay/v1/phone/" + kRoom, false},
  };
  for (const Case& c : cases) {
    // A valid address first, so that a refused one visibly clears it.
    rig.deliver(MsgType::hostInfo, R"({"relay":{"url":")" + valid + R"("}})");
    // Stops the test if the valid address was not stored, since the check for a refused one would
    // then pass without proving anything.
    ASSERT_EQ(stored()->relayUrl, valid);
    // Built as a value and not as text, because one case holds tabs, which JSON does not allow
    // unescaped inside a string.
    JsonValue info = {{"relay", {{"url", c.url}}}};
    rig.deliver(MsgType::hostInfo, jsonData(info));
    if (c.kept) {
      std::string trimmed = c.url;
      trimmed.erase(0, trimmed.find_first_not_of(" \t"));
      trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
      EXPECT_EQ(stored()->relayUrl, trimmed) << c.url;
    } else {
      EXPECT_EQ(stored()->relayUrl, std::nullopt) << c.url;
    }
  }
}

TEST_F(HostDispatchTest, HostInformationNamesTheHostAndItsSystemAndIntroducesTheSession) {
  rig.deliver(MsgType::hostInfo,
              R"({"name":"Render node","os":"linux","desktop":"GNOME","caps":["takeover"]})");
  EXPECT_EQ(session().name.get(), "Render node");
  EXPECT_EQ(session().system.get(), HostSystem::gnome());
  EXPECT_EQ(stored()->name, "Render node");
  EXPECT_EQ(stored()->os, "linux");
  EXPECT_EQ(stored()->desktop, "GNOME");
  // The link is told once per host information. Only this record carries a proper list of caps;
  // the three that follow each add a false.
  EXPECT_THAT(rig.link->hostSaysBye(), ElementsAre(true));
  EXPECT_EQ(rig.link->count(kClientInfo), 1u);

  // An empty name keeps both names; malformed information clears the system and the caps.
  rig.deliver(MsgType::hostInfo, R"({"name":"","caps":"buttons"})");
  EXPECT_EQ(session().name.get(), "Render node");
  EXPECT_EQ(stored()->name, "Render node");
  // Without "os" the host reads as a Mac, so the earlier GNOME does not linger.
  EXPECT_EQ(session().system.get(), HostSystem::mac());
  EXPECT_EQ(stored()->os, std::nullopt);
  EXPECT_EQ(session().caps(), HostCaps{});
  rig.deliver(MsgType::hostInfo, "][");
  EXPECT_EQ(session().name.get(), "Render node");
  // Information over 64 KiB reads as an empty object, whatever it holds.
  rig.deliver(MsgType::hostInfo,
              R"({"name":"Huge","os":"linux","pad":")" + std::string(64 * 1024, 'x') + R"("})");
  EXPECT_EQ(session().name.get(), "Render node");
  EXPECT_EQ(session().system.get(), HostSystem::mac());
  EXPECT_THAT(rig.link->hostSaysBye(), ElementsAre(true, false, false, false));
  // One introduction per link.
  EXPECT_EQ(rig.link->count(kClientInfo), 1u);
}

TEST_F(HostDispatchTest, ALongHostNameIsCutAtACharacterBoundary) {
  // 127 ASCII bytes and a two-byte character: the character does not fit whole.
  const std::string name = std::string(127, 'n') + "é" + "tail";
  rig.deliver(MsgType::hostInfo, jsonData(JsonValue{{"name", name}}));
  EXPECT_EQ(session().name.get(), std::string(127, 'n'));
  EXPECT_EQ(stored()->name, std::string(127, 'n'));
  // 126 bytes and the two of the last character make exactly 128, so nothing is cut.
  EXPECT_EQ(HostRecords::cutAtCharacter(std::string(126, 'n') + "é", 128),
            std::string(126, 'n') + "é");
  // Direction controls, which would turn the window's sentences around, are left out.
  rig.deliver(MsgType::hostInfo, jsonData(JsonValue{{"name", "\u202E\u202E\u202EStudio"}}));
  EXPECT_EQ(session().name.get(), "Studio");
}

TEST_F(HostDispatchTest, FileRecordsReachTheFileCentreExceptLinksAndTheClipboard) {
  // The host's hello (operation 10) makes the centre say whether the host takes files.
  rig.deliver(0x2A, Bytes{0x01});
  EXPECT_EQ(session().takesFiles.get(), true);

  // Drops whatever the hello caused to be sent, so that only the answer to the offer is counted.
  rig.link->take();
  FileOffer offer;
  offer.id = 5;
  offer.size = 3;
  offer.batch = 1;
  offer.count = 1;
  offer.name = "notes.txt";
  offer.mime = "text/plain";
  rig.deliver(0x20, offer.encoded());
  EXPECT_EQ(rig.link->count(0x71), 1u);  // accepted

  rig.link->take();
  // A link and a clipboard text: neither is answered, and the link is not opened. The same holds
  // for the types from 0x2C to 0x2F.
  rig.deliver(0x28, bytesOf("https://example.com/"));
  rig.deliver(0x29, Bytes{0, 0, 0, 0, 'h', 'i'});
  for (std::uint8_t type = 0x2C; type <= 0x2F; ++type) rig.deliver(type, Bytes{0});
  EXPECT_THAT(rig.link->sent(), IsEmpty());
  EXPECT_THAT(rig.files.opened, IsEmpty());
}

// The payload would lock the session if it were read as a status, so an unlocked session shows
// that none of these types is taken for one.
TEST_F(HostDispatchTest, OtherRecordsAreIgnored) {
  rig.link->take();
  for (std::uint8_t type : {2, 5, 11, 12, 15, 55, 64, 0x70, 0x99, 0xFF}) {
    rig.deliver(type, bytesOf(R"({"locked":true})"));
  }
  EXPECT_THAT(rig.link->sent(), IsEmpty());
  EXPECT_FALSE(session().locked.get());
}

}  // namespace
}  // namespace tessaranth::test
