#include "services/app_icons.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/apps_msg.h"
#include "support/manual_queue.h"
#include "support/recording_session.h"

namespace tessaranth {
namespace {

// The icon tables over a manual apps queue, with a renderer that counts its drawings and draws
// the path's bytes (nothing for a path beginning with "bad").
class AppIconsTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::ManualQueue> work = std::make_shared<test::ManualQueue>();
  std::vector<std::string> drawn;
  std::shared_ptr<AppIcons> icons = AppIcons::make(work, [this](const std::string& path) {
    drawn.push_back(path);
    return path.starts_with("bad") ? std::nullopt : std::optional<Bytes>(bytesOf("png:" + path));
  });

  // Runs on the apps queue, as the service's own callers there do.
  std::optional<Bytes> iconPNG(const std::string& key) { return icons->iconPNG(key, std::nullopt); }

  // The keys of the icons `session` received, in order, checking each PNG.
  std::vector<std::string> receivedKeys(const test::RecordingSession& session) {
    std::vector<std::string> keys;
    for (const auto& payload : session.sentOf(MsgType::appIcon)) {
      const auto icon = AppsMsg::parseIcon(payload);
      EXPECT_EQ(stringOf(icon.png), "png:/" + icon.key);
      keys.push_back(icon.key);
    }
    return keys;
  }
};

TEST_F(AppIconsTest, CacheEvictsInInsertionOrderEvenAfterAHit) {
  for (int i = 0; i <= 400; ++i) icons->setPath("k" + std::to_string(i), "/k" + std::to_string(i));
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(iconPNG("k" + std::to_string(i)).has_value());
  EXPECT_EQ(drawn.size(), 400u);
  // A hit draws nothing and keeps the key's place at the front.
  EXPECT_EQ(iconPNG("k0"), bytesOf("png:/k0"));
  EXPECT_EQ(drawn.size(), 400u);

  ASSERT_TRUE(iconPNG("k400").has_value());
  EXPECT_EQ(icons->cachedCount(), 400u);
  EXPECT_FALSE(icons->isCached("k0"));
  EXPECT_TRUE(icons->isCached("k1"));
  EXPECT_TRUE(icons->isCached("k400"));
  // The evicted icon is drawn again, and now the next oldest goes.
  EXPECT_EQ(iconPNG("k0"), bytesOf("png:/k0"));
  EXPECT_EQ(drawn.size(), 402u);
  EXPECT_FALSE(icons->isCached("k1"));
}

TEST_F(AppIconsTest, NoteIconKeepsTheFirstPathWhileListingsReplaceIt) {
  icons->noteIcon("k", "/first");
  icons->noteIcon("k", "/second");
  work->runUntilIdle();
  EXPECT_EQ(icons->pathOf("k"), "/first");
  icons->mergePaths({{"k", "/listed"}, {"j", "/j"}});
  icons->noteIcon("j", "/noted");
  work->runUntilIdle();
  EXPECT_EQ(icons->pathOf("k"), "/listed");
  EXPECT_EQ(icons->pathOf("j"), "/j");
  // A given path overrides the recorded one.
  EXPECT_EQ(icons->iconPNG("k", std::string("/given")), bytesOf("png:/given"));
}

TEST_F(AppIconsTest, NothingIsCachedWithoutAPathOrADrawing) {
  EXPECT_EQ(iconPNG("pid:42"), std::nullopt);
  EXPECT_TRUE(drawn.empty());
  icons->setPath("k", "bad/path");
  EXPECT_EQ(iconPNG("k"), std::nullopt);
  EXPECT_EQ(iconPNG("k"), std::nullopt);
  // Each request tried again.
  EXPECT_EQ(drawn, (std::vector<std::string>{"bad/path", "bad/path"}));
  EXPECT_FALSE(icons->isCached("k"));

  const auto session = test::RecordingSession::make();
  icons->sendIcon("k", std::nullopt, *session);
  icons->sendIcon("pid:42", std::nullopt, *session);
  EXPECT_TRUE(session->sent().empty());
}

TEST_F(AppIconsTest, RequestSendsTheFirst96StringKeysEachAsItsOwnWorkItem) {
  JsonValue keys = JsonValue::array();
  for (int i = 0; i < 100; ++i) {
    if (i == 3) keys.push_back(7);
    keys.push_back("k" + std::to_string(i % 95));  // the 96th string is k0 again
  }
  for (int i = 0; i < 95; ++i) icons->setPath("k" + std::to_string(i), "/k" + std::to_string(i));
  work->runUntilIdle();

  const auto session = test::RecordingSession::make();
  KnownIconKeys known{"held"};
  icons->request({{"keys", keys}}, session, &known);
  EXPECT_EQ(work->pending(), 96u);
  work->runUntilIdle();

  std::vector<std::string> expected;
  for (int i = 0; i < 96; ++i) expected.push_back("k" + std::to_string(i % 95));
  EXPECT_EQ(receivedKeys(*session), expected);
  // "held" and the 95 distinct keys asked for; none of k95 to k99 beyond the 96th.
  EXPECT_EQ(known.size(), 96u);
  EXPECT_TRUE(known.contains("k94"));
  // The twice-named key was drawn once.
  EXPECT_EQ(drawn.size(), 95u);

  // A later push to this subscriber skips every key it asked for.
  session->clearSent();
  icons->setPath("new", "/new");
  icons->push(known, {"k0", "k94", "new", "held"}, session);
  work->runUntilIdle();
  EXPECT_EQ(receivedKeys(*session), (std::vector<std::string>{"new"}));
}

TEST_F(AppIconsTest, RequestWithoutSubscriptionOrKeysSendsWhatItCan) {
  const auto session = test::RecordingSession::make();
  icons->setPath("a", "/a");
  for (const auto& object : {JsonValue::object(), JsonValue{{"keys", "a"}},
                             JsonValue{{"keys", JsonValue::array({1, true})}}}) {
    icons->request(object, session, nullptr);
  }
  EXPECT_EQ(work->pending(), 0u);
  icons->request({{"keys", {"a", "unknown"}}}, session, nullptr);
  work->runUntilIdle();
  EXPECT_EQ(receivedKeys(*session), (std::vector<std::string>{"a"}));
}

TEST_F(AppIconsTest, PushSendsEachKeyOncePerSubscriber) {
  icons->setPath("a", "/a");
  icons->setPath("b", "/b");
  const auto first = test::RecordingSession::make("one");
  const auto second = test::RecordingSession::make("two");
  KnownIconKeys firstKnown{"b"};
  KnownIconKeys secondKnown;
  // "pid:7" has no path: it is taken as sent all the same, and never retried by a push.
  for (int pass = 0; pass < 2; ++pass) {
    icons->push(firstKnown, {"a", "b", "pid:7"}, first);
    icons->push(secondKnown, {"a", "b", "pid:7"}, second);
    work->runUntilIdle();
  }
  EXPECT_EQ(receivedKeys(*first), (std::vector<std::string>{"a"}));
  EXPECT_EQ(receivedKeys(*second), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(firstKnown.keys(), (std::set<std::string>{"a", "b", "pid:7"}));
  EXPECT_EQ(secondKnown.keys(), firstKnown.keys());
  EXPECT_EQ(drawn, (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(AppIconsTest, QueuedSendsToAGoneSessionOrServiceAreDropped) {
  icons->setPath("a", "/a");
  auto session = test::RecordingSession::make();
  icons->queueSend("a", session);
  session.reset();
  work->runUntilIdle();
  EXPECT_TRUE(drawn.empty());

  const auto other = test::RecordingSession::make();
  icons->queueSend("a", other);
  icons->noteIcon("b", "/b");
  icons.reset();
  EXPECT_EQ(work->runUntilIdle(), 2u);
  EXPECT_TRUE(other->sent().empty());
}

}  // namespace
}  // namespace tessaranth
