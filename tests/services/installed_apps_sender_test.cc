#include "services/installed_apps_sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/manual_queue.h"
#include "support/recording_session.h"

namespace tessaranth {
namespace {

// The answer over a manual apps queue and clock, with a walk that counts itself and takes 1.5 s.
class InstalledAppsSenderTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::ManualQueue> work = std::make_shared<test::ManualQueue>();
  std::vector<std::string> drawn;
  std::shared_ptr<AppIcons> icons = AppIcons::make(work, [this](const std::string& path) {
    drawn.push_back(path);
    return std::optional<Bytes>(bytesOf("png"));
  });
  int walks = 0;
  std::vector<InstalledAppInfo> apps{{"org.b", "B", "/apps/org.b.desktop", "org.b@2"},
                                     {"org.a", "A", "/apps/org.a.desktop", "org.a@1"}};
  std::shared_ptr<InstalledAppsSender> sender = InstalledAppsSender::make(work, icons, [this] {
    ++walks;
    work->manualClock().advance(std::chrono::milliseconds(1500));
    return apps;
  });

  void request(const std::shared_ptr<test::RecordingSession>& session) {
    sender->sendInstalled(session);
    work->runUntilIdle();
  }
};

TEST_F(InstalledAppsSenderTest, OneWalkServesEveryRequestFor20Seconds) {
  const auto first = test::RecordingSession::make("one");
  const auto second = test::RecordingSession::make("two");
  request(first);
  EXPECT_EQ(walks, 1);
  // Counted from the end of the walk, and an answer from it does not renew it.
  apps.pop_back();
  work->manualClock().advance(std::chrono::seconds(10));
  request(second);
  work->manualClock().advance(std::chrono::milliseconds(9900));
  request(first);
  EXPECT_EQ(walks, 1);
  work->manualClock().advance(std::chrono::milliseconds(100));
  request(second);
  EXPECT_EQ(walks, 2);

  const auto full = AppsMsg::installed({{"org.b", "B", "/apps/org.b.desktop", "org.b@2"},
                                        {"org.a", "A", "/apps/org.a.desktop", "org.a@1"}});
  EXPECT_EQ(first->sentOf(MsgType::appsInstalled), (std::vector<Bytes>{full, full}));
  EXPECT_EQ(second->sentOf(MsgType::appsInstalled),
            (std::vector<Bytes>{full, AppsMsg::installed(apps)}));
  EXPECT_EQ(first->sent().size(), 2u);
}

TEST_F(InstalledAppsSenderTest, EveryAnswerRecordsTheIconPathsOfItsApps) {
  icons->noteIcon("org.a@1", "/noted/elsewhere");
  const auto session = test::RecordingSession::make();
  request(session);
  EXPECT_EQ(icons->pathOf("org.a@1"), "/apps/org.a.desktop");
  EXPECT_EQ(icons->pathOf("org.b@2"), "/apps/org.b.desktop");
  // A path recorded later is replaced again by the next answer, though it reuses the walk.
  icons->mergePaths({{"org.b@2", "/running/b"}});
  request(session);
  EXPECT_EQ(walks, 1);
  EXPECT_EQ(icons->pathOf("org.b@2"), "/apps/org.b.desktop");

  // So an icon request after the list draws the installed app's icon.
  icons->request({{"keys", {"org.b@2"}}}, session, nullptr);
  work->runUntilIdle();
  EXPECT_EQ(drawn, (std::vector<std::string>{"/apps/org.b.desktop"}));
  EXPECT_EQ(session->sentOf(MsgType::appIcon).size(), 1u);
}

TEST_F(InstalledAppsSenderTest, NothingIsWalkedForAGoneSessionOrSender) {
  auto session = test::RecordingSession::make();
  sender->sendInstalled(session);
  session.reset();
  work->runUntilIdle();
  EXPECT_EQ(walks, 0);

  const auto other = test::RecordingSession::make();
  sender->sendInstalled(other);
  sender.reset();
  work->runUntilIdle();
  EXPECT_EQ(walks, 0);
  EXPECT_TRUE(other->sent().empty());
}

}  // namespace
}  // namespace tessaranth
