#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/png_encoder.h"
#include "support/viewer_session_rig.h"
#include "viewer/viewer_session.h"

namespace tessaranth::test {
namespace {

[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

Bytes pngOf(int width, int height) {
  return *encodePng(width, height,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(width * height) * 4, 0x40));
}

class ViewerClipboardFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.pasteboard->setString("copied before the viewer opened");
    rig.session->start();
    rig.online();
    rig.link->take();
  }
  ViewerSession& session() { return *rig.session; }
  std::size_t clipboardsSent() {
    return rig.link->count(MsgType::clipboardIn) + rig.link->count(MsgType::clipboardImageIn);
  }

  ViewerSessionRig rig;
};

TEST_F(ViewerClipboardFilesTest, EachCopyIsSentOnceAndWhatCameBeforeNever) {
  session().pushClipboard();
  EXPECT_EQ(clipboardsSent(), 0u);

  rig.pasteboard->setString("hello");
  auto lines = viewerLines([&] { session().pushClipboard(); });
  EXPECT_THAT(rig.link->sent(), ElementsAre(ScriptedSessionLink::Sent{byteOf(MsgType::clipboardIn),
                                                                      bytesOf("hello")}));
  EXPECT_THAT(lines, ElementsAre("viewer: sent this computer's clipboard (5 bytes of text)"));
  session().pushClipboard();
  EXPECT_EQ(clipboardsSent(), 1u);

  // Nothing goes out while the link is down, and the copy waits for the next time.
  rig.pasteboard->setString("later");
  rig.offline();
  session().pushClipboard();
  EXPECT_EQ(clipboardsSent(), 1u);
  rig.online();
  session().pushClipboard();
  EXPECT_EQ(rig.link->of(MsgType::clipboardIn).back().payload, bytesOf("later"));
}

// A clipboard picture the dropped link cut off goes again on the next link once this computer has
// introduced itself there, behind its introduction (so the host starts the video first); one
// that reached the host does not. The drop is told once, whenever the link's own answer comes.
TEST_F(ViewerClipboardFilesTest, AClipboardCutOffByADroppedLinkGoesAgainOnceTheLinkIsBack) {
  const Bytes image = pngOf(8, 8);
  const std::string info = R"({"caps":["clipboardImage"]})";
  rig.deliver(MsgType::hostInfo, info);
  rig.pasteboard->clearContents();
  rig.pasteboard->setData(ClipboardContent::kPNGType, image);
  session().pushClipboard();
  ASSERT_EQ(rig.link->count(MsgType::clipboardImageIn), 1u);
  rig.link->take();

  auto lines = viewerLines([&] {
    // The link settles what it had on its way as it drops, before it says it is down; anything
    // sent to it after that is cut as well.
    rig.link->settleWatched(false);
    rig.run();
    rig.link->settleWatched(false);
    rig.offline();
    rig.online();
  });
  EXPECT_EQ(rig.link->count(MsgType::clipboardImageIn), 0u);
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("dropped before this computer's clipboard")));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("dropped before this computer's clipboard") !=
                                   std::string::npos;
                          }),
            1);

  lines = viewerLines([&] { rig.deliver(MsgType::hostInfo, info); });
  const auto sent = rig.link->sent();
  const auto at = [&](MsgType type) {
    return std::find_if(sent.begin(), sent.end(),
                        [&](const auto& record) { return record.type == byteOf(type); });
  };
  ASSERT_NE(at(MsgType::clientInfo), sent.end());
  ASSERT_NE(at(MsgType::clipboardImageIn), sent.end());
  EXPECT_LT(at(MsgType::clientInfo), at(MsgType::clipboardImageIn));
  EXPECT_EQ(at(MsgType::clipboardImageIn)->payload, image);
  EXPECT_EQ(rig.link->count(MsgType::clipboardImageIn), 1u);
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("sending this computer's clipboard again")));

  // This time it arrives: a later drop sends nothing again.
  rig.link->settleWatched(true);
  rig.run();
  rig.offline();
  rig.online();
  rig.deliver(MsgType::hostInfo, info);
  EXPECT_EQ(rig.link->count(MsgType::clipboardImageIn), 1u);
}

// The picture on its way shows how far it has got, from the link's count at each tick, until it
// is through; the person can stop it, and then it is sent neither on nor again after a drop.
TEST_F(ViewerClipboardFilesTest, TheClipboardOnItsWayShowsItsProgressAndCanBeStoppedForGood) {
  const std::string info = R"({"caps":["clipboardImage"]})";
  rig.deliver(MsgType::hostInfo, info);
  rig.pasteboard->clearContents();
  rig.pasteboard->setData(ClipboardContent::kPNGType, pngOf(8, 8));
  session().pushClipboard();
  rig.link->setUpload(SessionLink::Upload{40, 100});
  rig.advance(1s);
  EXPECT_EQ(session().clipboardUpload.get(), (SessionLink::Upload{40, 100}));
  rig.link->setUpload(SessionLink::Upload{70, 100});
  rig.advance(1s);
  EXPECT_EQ(session().clipboardUpload.get(), (SessionLink::Upload{70, 100}));

  const auto lines = viewerLines([&] {
    session().stopClipboard();
    rig.run();
  });
  EXPECT_EQ(rig.link->watchedStops(), 1);
  EXPECT_EQ(session().clipboardUpload.get(), std::nullopt);
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("clipboard (")));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("dropped before"))));
  rig.link->take();
  rig.offline();
  rig.online();
  rig.deliver(MsgType::hostInfo, info);
  rig.advance(1s);
  EXPECT_EQ(rig.link->count(MsgType::clipboardImageIn), 0u);
  EXPECT_EQ(session().clipboardUpload.get(), std::nullopt);

  // One that gets through leaves the banner.
  rig.pasteboard->setString("later");
  session().pushClipboard();
  rig.link->setUpload(SessionLink::Upload{1, 5});
  rig.advance(1s);
  EXPECT_TRUE(session().clipboardUpload.get());
  rig.link->settleWatched(true);
  rig.run();
  EXPECT_EQ(session().clipboardUpload.get(), std::nullopt);
}

// A clipboard not yet through when the link ends for good is not sent, and the person is told.
TEST_F(ViewerClipboardFilesTest, AClipboardNotThroughWhenTheLinkEndsIsNamedInANotice) {
  rig.pasteboard->setString("hello");
  session().pushClipboard();
  rig.link->settleWatched(false);
  rig.link->goOffline(ViewerLinkState::ended("In use from another device"));
  rig.run();
  ASSERT_TRUE(session().notice.get());
  EXPECT_THAT(*session().notice.get(), StartsWith("Your clipboard wasn't sent to "));
  EXPECT_EQ(rig.link->count(MsgType::clipboardIn), 1u);
}

TEST_F(ViewerClipboardFilesTest, PrivateEmptyOrOversizedContentIsNeverSent) {
  struct Case {
    const char* what;
    std::function<void(MemoryPasteboard&)> copy;
  };
  const Case cases[] = {
      {"a concealed password",
       [](MemoryPasteboard& p) {
         p.setString("hunter2");
         p.setData(ClipboardContent::kConcealedType, {});
       }},
      {"a transient item",
       [](MemoryPasteboard& p) {
         p.setString("one-time");
         p.setData(ClipboardContent::kTransientType, {});
       }},
      {"empty text", [](MemoryPasteboard& p) { p.setString(""); }},
      {"text over 1,000,000 bytes",
       [](MemoryPasteboard& p) { p.setString(std::string(ClipboardContent::kMaxText + 1, 'x')); }},
  };
  for (const Case& c : cases) {
    rig.pasteboard->clearContents();
    c.copy(*rig.pasteboard);
    session().pushClipboard();
    EXPECT_EQ(clipboardsSent(), 0u) << c.what;
    // The change is remembered: the same content is not tried again.
    session().pushClipboard();
    EXPECT_EQ(clipboardsSent(), 0u) << c.what;
  }
}

TEST_F(ViewerClipboardFilesTest, AnImageGoesOnlyToAHostThatTakesImages) {
  const Bytes image = pngOf(4, 4);
  rig.pasteboard->clearContents();
  rig.pasteboard->setData(ClipboardContent::kPNGType, image);
  session().pushClipboard();
  EXPECT_EQ(clipboardsSent(), 0u);
  // Not tried again once the host takes images: nothing new was copied.
  rig.deliver(MsgType::hostInfo, R"({"caps":["clipboardImage"]})");
  session().pushClipboard();
  EXPECT_EQ(clipboardsSent(), 0u);

  rig.pasteboard->clearContents();
  rig.pasteboard->setData(ClipboardContent::kPNGType, image);
  auto lines = viewerLines([&] { session().pushClipboard(); });
  EXPECT_THAT(rig.link->of(MsgType::clipboardImageIn),
              ElementsAre(ScriptedSessionLink::Sent{byteOf(MsgType::clipboardImageIn), image}));
  EXPECT_THAT(lines, ElementsAre("viewer: sent this computer's clipboard (an image, " +
                                 std::to_string(image.size()) + " bytes)"));
}

TEST_F(ViewerClipboardFilesTest, HostTextArrivesWhenTheWindowResignsKeyAndIsNotSentBack) {
  rig.deliver(MsgType::clipboardOut, "from the host");
  EXPECT_EQ(rig.pasteboard->string(), "copied before the viewer opened");
  auto lines = viewerLines([&] { session().applyHostClipboard(); });
  EXPECT_EQ(rig.pasteboard->string(), "from the host");
  EXPECT_THAT(lines, ElementsAre("viewer: Studio's clipboard is on this computer's (13 bytes of "
                                 "text)"));
  session().pushClipboard();
  EXPECT_EQ(clipboardsSent(), 0u);
  // Applied once: leaving again writes nothing.
  rig.pasteboard->setString("mine");
  session().applyHostClipboard();
  EXPECT_EQ(rig.pasteboard->string(), "mine");
}

TEST_F(ViewerClipboardFilesTest, TheLatestOfTheHostsTextOrImageWins) {
  const Bytes image = pngOf(8, 8);
  rig.deliver(MsgType::clipboardOut, "text first");
  rig.deliver(MsgType::clipboardImageOut, image);
  session().applyHostClipboard();
  EXPECT_EQ(rig.pasteboard->data(ClipboardContent::kPNGType), image);
  EXPECT_EQ(rig.pasteboard->string(), std::nullopt);

  rig.deliver(MsgType::clipboardImageOut, image);
  rig.deliver(MsgType::clipboardOut, Bytes{'a', 0xFF, 'b'});
  session().applyHostClipboard();
  EXPECT_EQ(rig.pasteboard->string(), "a\uFFFDb");
  EXPECT_EQ(rig.pasteboard->data(ClipboardContent::kPNGType), std::nullopt);
}

TEST_F(ViewerClipboardFilesTest, HostContentBeyondTheLimitsIsNeverWritten) {
  const std::int64_t before = rig.pasteboard->changeCount();
  Bytes notDecodable = pngOf(8, 8);
  notDecodable.resize(notDecodable.size() - 20);
  for (const Bytes& image :
       {notDecodable, bytesOf("GIF89a"), Bytes(ClipboardContent::kMaxPNG + 1, 0x89)}) {
    rig.deliver(MsgType::clipboardImageOut, image);
    session().applyHostClipboard();
  }
  rig.deliver(MsgType::clipboardOut, std::string(ClipboardContent::kMaxText + 1, 't'));
  session().applyHostClipboard();
  EXPECT_EQ(rig.pasteboard->changeCount(), before);
}

TEST_F(ViewerClipboardFilesTest, ThisComputersNewerCopyDropsTheHostsPendingClipboard) {
  rig.deliver(MsgType::clipboardOut, "from the host");
  rig.pasteboard->setString("mine");
  session().pushClipboard();
  session().applyHostClipboard();
  EXPECT_EQ(rig.pasteboard->string(), "mine");
}

TEST_F(ViewerClipboardFilesTest, ANewerNoticeReplacesTheOlderAndGetsItsFullTime) {
  session().showNotice("first", 4);
  rig.advance(2s);
  session().showNotice("second", 4);
  EXPECT_EQ(session().notice.get(), "second");
  rig.advance(3900ms);
  EXPECT_EQ(session().notice.get(), "second");
  rig.advance(100ms);
  EXPECT_EQ(session().notice.get(), std::nullopt);
}

TEST_F(ViewerClipboardFilesTest, AHostThatTakesNoFilesRefusesDragsAndDrops) {
  const std::string refusal = "Studio can't take files: Vembarlow there doesn't receive them yet.";
  // The host has not said: the drop is tried.
  EXPECT_FALSE(session().refusesFiles());
  EXPECT_EQ(session().notice.get(), std::nullopt);

  // A host whose centre sends no hello within 5 s of the link takes no files.
  rig.deliver(MsgType::hostInfo, "{}");
  rig.advance(5s);
  ASSERT_EQ(session().takesFiles.get(), false);
  EXPECT_TRUE(session().refusesFiles());
  EXPECT_EQ(session().notice.get(), refusal);
  // It stays for 6 s, then goes.
  rig.advance(5900ms);
  EXPECT_EQ(session().notice.get(), refusal);
  rig.advance(100ms);
  EXPECT_EQ(session().notice.get(), std::nullopt);

  rig.link->take();
  session().sendFiles({rig.files.file("a.txt", Bytes{1})});
  rig.run();
  EXPECT_EQ(session().notice.get(), refusal);
  EXPECT_THAT(rig.link->sent(), IsEmpty());

  rig.deliver(0x2A, Bytes{0x01});
  EXPECT_FALSE(session().refusesFiles());
}

TEST_F(ViewerClipboardFilesTest, RefusedFilesAreNamedForEightSecondsWhileTheOthersGo) {
  rig.deliver(MsgType::hostInfo, "{}");
  rig.deliver(0x2A, Bytes{0x01});
  rig.link->take();
  const auto file = rig.files.file("report.pdf", Bytes(100, 1));
  const auto folder = rig.folder.path() / "Photos";
  std::filesystem::create_directories(folder);
  session().sendFiles({file, folder});
  rig.run();
  ASSERT_TRUE(session().notice.get());
  EXPECT_THAT(*session().notice.get(), StartsWith("Not sent: "));
  EXPECT_THAT(*session().notice.get(), HasSubstr("Photos"));
  EXPECT_EQ(rig.link->count(0x70), 1u);  // the offer of the file
  rig.advance(7900ms);
  EXPECT_TRUE(session().notice.get());
  rig.advance(100ms);
  EXPECT_EQ(session().notice.get(), std::nullopt);
}

}  // namespace
}  // namespace tessaranth::test
