/*
 * Checks what a viewer session tells the host about itself, by running it on a scripted link that
 * records what was sent. Bringing the link online and delivering the host's information triggers
 * the introduction: client information, files hello, and the clipboard if the window is key and
 * something new was copied. Without the host's information a 3 s fallback introduces the session.
 * Later changes to the window, the sound or the route travel as settings records, and a new link
 * starts the introduction over. Order matters in these tests: what is set before online() must
 * show up in the introduction itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/viewer_session_rig.h"
#include "viewer/viewer_session.h"

namespace tessaranth::test {
namespace {

// The lambda runs during static initialisation, so the variable is set before main starts any
// test. The last argument makes it replace a value inherited from the shell.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint8_t kClientInfo = 0x40;
constexpr std::uint8_t kFilesHello = 0x7A;

// Reduces the records to their types in sending order, so one matcher can check both the set and
// the sequence.
std::vector<std::uint8_t> typesOf(const std::vector<ScriptedSessionLink::Sent>& sent) {
  std::vector<std::uint8_t> types;
  for (const auto& record : sent) types.push_back(record.type);
  return types;
}

TEST(ClientInfoTest, TheIntroductionCarriesTheClientInformationThenTheFilesHello) {
  ViewerSessionRig rig;
  rig.session->start();
  rig.online();
  rig.deliver(MsgType::hostInfo, R"({"name":"Studio"})");
  const auto sent = rig.link->sent();
  // Ours, then the file centre's own hello once it has the link.
  ASSERT_THAT(typesOf(sent), ElementsAre(kClientInfo, kFilesHello, kFilesHello));
  EXPECT_EQ(sent[1].payload, Bytes{0x01});

  const std::string hostId = hex(rig.pairing->hostId());
  // Compared as text, so key order and number format are part of what is tested. Only the host id
  // is spliced in from the rig.
  const std::string expected =
      R"({"client":"linux","edition":"linux","name":"Workstation","model":"Latitude 7440",)"
      R"("build":412,"version":"2.4","localCursor":true,"decoders":["hevc","avc"],)"
      R"("maxPixels":33177600,"viewport":{"w":1600,"h":1000,"dpi":220},)"
      R"("clipboard":["text","image"],"pieces":true,)"
      R"("settings":{"displayMode":"mirror","resolution":"auto",)"
      R"("zoom":1,"fps":60,"codec":"auto","audio":false,"video":true,"scale":2,)"
      R"("path":"direct"},"hostId":")" +
      hostId + R"("})";
  EXPECT_EQ(stringOf(sent[0].payload), expected);
  // 16 bytes of id give 32 hex digits, in lower case as the next check requires.
  EXPECT_EQ(hostId.size(), 32u);
  EXPECT_EQ(hostId.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The 3 s fallback finds the session introduced.
  rig.advance(5s);
  EXPECT_EQ(rig.link->count(kClientInfo), 1u);
}

TEST(ClientInfoTest, EveryNewLinkIsIntroducedAgainWithTheCurrentSettings) {
  ViewerSessionRig rig;
  rig.online();
  // No host information arrives on this first link, so this introduction comes from the 3 s
  // fallback.
  rig.advance(3s);
  EXPECT_EQ(rig.link->count(kClientInfo), 1u);
  rig.offline();
  rig.session->setDisplayMode(DisplayMode::fit);
  rig.session->setViewport({.w = 2560, .h = 1440, .dpi = 109, .scale = 1.5, .fps = 144});
  // Changes made while offline are not sent as settings; they reach the host inside the next
  // introduction.
  EXPECT_EQ(rig.link->count(MsgType::settings), 0u);
  rig.online(true);
  rig.deliver(MsgType::hostInfo, "{}");
  const auto infos = rig.link->of(kClientInfo);
  // One introduction per link: the fallback's on the first, the host information's on the second.
  // ASSERT guards the index below.
  ASSERT_EQ(infos.size(), 2u);
  const JsonValue info = jsonObject(infos[1].payload);
  // The viewport takes only the size and dpi; the scale and frame rate given in the same call
  // appear under settings.
  EXPECT_EQ(info["viewport"], (JsonValue{{"w", 2560}, {"h", 1440}, {"dpi", 109}}));
  EXPECT_EQ(info["settings"]["displayMode"], "fit");
  EXPECT_EQ(info["settings"]["fps"], 144);
  EXPECT_EQ(info["settings"]["scale"], 1.5);
  EXPECT_EQ(info["settings"]["path"], "relay");
}

TEST(ClientInfoTest, TheSettingsFollowTheWindowTheSoundAndTheRoute) {
  struct Case {
    const char* what;
    bool relayed;
    bool visible;
    bool audio;
    const char* settings;
  };
  // Each row differs from the first in the fields it is about: hidden turns video off, and the
  // relayed row changes both audio and path.
  const Case cases[] = {
      {"direct, shown, quiet", false, true, false,
       R"({"displayMode":"mirror","resolution":"auto","zoom":1,"fps":60,"codec":"auto",)"
       R"("audio":false,"video":true,"scale":2,"path":"direct"})"},
      {"hidden", false, false, false,
       R"({"displayMode":"mirror","resolution":"auto","zoom":1,"fps":60,"codec":"auto",)"
       R"("audio":false,"video":false,"scale":2,"path":"direct"})"},
      {"relayed with sound", true, true, true,
       R"({"displayMode":"mirror","resolution":"auto","zoom":1,"fps":60,"codec":"auto",)"
       R"("audio":true,"video":true,"scale":2,"path":"relay"})"},
  };
  for (const Case& c : cases) {
    ViewerSessionRig rig({.viewerAudio = c.audio});
    rig.online(c.relayed);
    rig.session->visibilityChanged(c.visible);
    EXPECT_EQ(jsonText(rig.session->settingsJSON()), c.settings) << c.what;
    // The record on the wire must equal the session's own text. Only the latest one counts, and
    // back() needs at least one to have been sent.
    EXPECT_EQ(stringOf(rig.link->of(MsgType::settings).back().payload), c.settings) << c.what;
  }
}

TEST(ClientInfoTest, PushSettingsSendsNothingWhileTheLinkIsNotOnline) {
  ViewerSessionRig rig;
  for (const ViewerLinkState& state :
       {ViewerLinkState::connecting(), ViewerLinkState::relinking("Reconnecting…"),
        ViewerLinkState::failed("No route.", false), ViewerLinkState::ended("Ended.")}) {
    rig.link->publish(state);
    rig.session->pushSettings();
    rig.session->introduce();
  }
  // Records add up over the four states, so one check after the loop covers each of them, for both
  // pushSettings and introduce.
  EXPECT_THAT(rig.link->sent(), IsEmpty());
}

TEST(ClientInfoTest, AKeyWindowEndsTheIntroductionWithThisComputersNewClipboard) {
  struct Case {
    const char* what;
    bool key;
    bool copied;
    std::size_t sent;
  };
  const Case cases[] = {
      {"key, copied since the start", true, true, 1},
      {"key, nothing copied", true, false, 0},
      {"not key", false, true, 0},
  };
  for (const Case& c : cases) {
    ViewerSessionRig rig;
    // Set before start(), so this text is what the session finds at its beginning and must not be
    // sent. Only a copy made afterwards counts as new.
    rig.pasteboard->setString("before");
    rig.session->start();
    if (c.copied) rig.pasteboard->setString("after");
    rig.session->setKey(c.key);
    rig.online();
    rig.deliver(MsgType::hostInfo, "{}");
    const auto sent = rig.link->of(MsgType::clipboardIn);
    ASSERT_EQ(sent.size(), c.sent) << c.what;
    // In the other rows the list is empty and has no first record to read.
    if (c.sent) {
      EXPECT_EQ(sent[0].payload, bytesOf("after")) << c.what;
    }
  }
}

TEST(ClientInfoTest, TheFileCentreTakesTheLinkWithTheHostsNameAndId) {
  ViewerSessionRig rig;
  rig.online();
  rig.deliver(MsgType::hostInfo, R"({"name":"Render node"})");
  // The centre announces itself with its own hello on the link it was given.
  EXPECT_EQ(rig.link->count(kFilesHello), 2u);
  rig.deliver(0x2A, Bytes{0x01});
  auto path = rig.files.file("a.txt", Bytes{1, 2, 3});
  rig.session->sendFiles({path});
  rig.run();
  EXPECT_EQ(rig.link->count(0x70), 1u);  // the offer
}

}  // namespace
}  // namespace tessaranth::test
