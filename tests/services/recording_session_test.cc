/*
 * Checks the recording double through the same link interface that services use: what is sent
 * through the link is read back from the session. Sends, follow requests and scripted pressure
 * answers are each kept in the order they came. One test also sends from several threads at once,
 * so the recording has to withstand concurrent calls.
 */
#include "support/recording_session.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tessaranth {
namespace {

using test::RecordingSession;

// The double stands in for a session in the services' tests, so what it records must be what a
// session would have sent.
TEST(RecordingSessionTest, RecordsInOrderUntilItVanishes) {
  auto session = RecordingSession::make("s1", "10.0.0.2:5000", true);
  std::shared_ptr<ServiceLink> link = session;
  EXPECT_EQ(link->id, "s1");
  EXPECT_EQ(link->remote, "10.0.0.2:5000");
  EXPECT_TRUE(link->relayed);

  link->sendAsync(MsgType::appsRunning, Bytes{1});
  link->sendAsync(MsgType::appIcon, Bytes{2});
  link->sendAsync(MsgType::appsRunning, Bytes{3});
  EXPECT_EQ(session->sent(), (std::vector<RecordingSession::Record>{{MsgType::appsRunning, {1}},
                                                                    {MsgType::appIcon, {2}},
                                                                    {MsgType::appsRunning, {3}}}));
  EXPECT_EQ(session->sentOf(MsgType::appsRunning), (std::vector<Bytes>{{1}, {3}}));

  // The two overloads record into separate lists: a display with a rectangle, and an app with two
  // times.
  link->follow(3, 10, 20, 300, 200);
  link->follow(42, seconds(0.5), seconds(2));
  EXPECT_EQ(session->displayFollows(),
            (std::vector<RecordingSession::DisplayFollow>{{3, 10, 20, 300, 200}}));
  EXPECT_EQ(session->appFollows(),
            (std::vector<RecordingSession::AppFollow>{{42, seconds(0.5), seconds(2)}}));

  // From here a send is counted as dropped and no longer recorded, so the total stays at 3.
  session->vanish();
  link->sendAsync(MsgType::appResult, Bytes{4});
  EXPECT_EQ(session->sent().size(), 3u);
  EXPECT_EQ(session->dropped(), 1u);

  // Nothing inside the double may hold on to itself: with both references gone it has to be
  // destroyed.
  std::weak_ptr<ServiceLink> weak = link;
  link.reset();
  session.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(RecordingSessionTest, PressureFollowsItsScriptAndKeepsTheLastAnswer) {
  auto session = RecordingSession::make();
  EXPECT_EQ(session->filePressure().pending, 0);
  session->scriptPressure({{49152, true}, {100, false}});
  const auto first = session->filePressure();
  EXPECT_EQ(first.pending, 49152);
  EXPECT_TRUE(first.video);
  EXPECT_EQ(session->filePressure().pending, 100);
  // The script has run out, so its last answer repeats.
  EXPECT_EQ(session->filePressure().pending, 100);
  // The read before the script was set counts too: 1 + 3.
  EXPECT_EQ(session->pressureReads(), 4u);
}

TEST(RecordingSessionTest, SendsFromOtherThreadsAreAllRecorded) {
  auto session = RecordingSession::make();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    // Each thread holds its own reference to the session.
    senders.emplace_back([session] {
      for (int i = 0; i < 100; ++i) session->sendAsync(MsgType::windowThumb, Bytes{});
    });
  }
  // Waits before joining, so the wait runs while threads may still be sending: 4 x 100 records.
  EXPECT_TRUE(session->waitForSent(400, std::chrono::seconds(10)));
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(session->sent().size(), 400u);
}

}  // namespace
}  // namespace tessaranth
