/*
 * Runs a RemoteView and a bare ViewerSessionPort against a ViewerSession whose link is scripted.
 * The session, its video and audio and the view share one ManualQueue, so the tests pump it with
 * runUntilIdle before they check what reached the link. Typed keys and a changed video size are
 * observed through the view; the last test drops the session and asks the port directly.
 */
#include "viewerwindow/viewer_session_port.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "support/fake_video_decoding.h"
#include "support/manual_queue.h"
#include "support/scripted_session_link.h"
#include "viewerwindow/remote_view.h"

namespace tessaranth::ui {
namespace {

// A remote view over a real viewer session whose link is scripted.
class ViewerSessionPortTest : public ::testing::Test {
 protected:
  ViewerSessionPortTest() {
    session = makeSession(link);
    view = std::make_unique<RemoteView>(session, *main);
    view->resize(1600, 1000);
    view->updateLayout();
  }
  ~ViewerSessionPortTest() override {
    // The view goes before its session stops, and the last pump runs whatever stopping queued
    // while the fixture's members still exist.
    view.reset();
    session->stop();
    main->runUntilIdle();
  }

  std::shared_ptr<ViewerSession> makeSession(std::shared_ptr<test::ScriptedSessionLink> with) {
    ViewerHost host;
    host.id = "00112233445566778899aabbccddeeff";
    host.name = "studio";
    ViewerSession::Dependencies deps;
    deps.main = main;
    deps.link = std::move(with);
    deps.video = RemoteVideo::make(main, main, std::make_shared<test::FakeVideoDecoding>());
    deps.audio = RemoteAudio::make(main, host.name, true);
    return ViewerSession::make(host, std::move(deps));
  }

  void typeA() {
    // 38 is the X keycode of A, passed as the native scan code; it is expected to leave as Mac
    // code 0.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0);
    QApplication::sendEvent(view.get(), &press);
  }

  std::shared_ptr<test::ManualQueue> main = std::make_shared<test::ManualQueue>();
  std::shared_ptr<test::ScriptedSessionLink> link = std::make_shared<test::ScriptedSessionLink>();
  std::shared_ptr<ViewerSession> session;
  std::unique_ptr<RemoteView> view;
};

TEST_F(ViewerSessionPortTest, KeysLeaveThroughTheSessionsLinkOnlyWhileOnline) {
  session->start();
  main->runUntilIdle();
  typeA();
  EXPECT_TRUE(link->of(MsgType::key).empty());
  link->goOnline();
  main->runUntilIdle();
  typeA();
  EXPECT_EQ(link->of(MsgType::key),
            (std::vector<test::ScriptedSessionLink::Sent>{
                {static_cast<std::uint8_t>(MsgType::key), ViewerMsg::key(0, KeyState::down, 0)}}));
}

TEST_F(ViewerSessionPortTest, ThePictureFollowsTheSessionsVideoSize) {
  EXPECT_EQ(view->pictureRect(), QRect(0, 0, 1600, 1000));
  session->videoSize.set({1920, 1080});
  // Scale 1600 / 1920 makes the picture 900 high, and the 100 left over split into 50 above and 50
  // below.
  EXPECT_EQ(view->pictureRect(), QRect(0, 50, 1600, 900));
}

TEST_F(ViewerSessionPortTest, AGoneSessionMakesThePortQuiet) {
  auto other = std::make_shared<test::ScriptedSessionLink>();
  auto gone = makeSession(other);
  ViewerSessionPort port(gone);
  gone->start();
  other->goOnline();
  main->runUntilIdle();
  ASSERT_TRUE(port.online());
  gone->stop();
  main->runUntilIdle();
  // Empties the link's record, so the final check sees just what the port sends once the session
  // is gone.
  other->take();
  gone.reset();
  EXPECT_FALSE(port.online());
  EXPECT_TRUE(port.refusesFiles());
  EXPECT_EQ(port.videoSize(), ScreenSize{});
  port.send(MsgType::key, ViewerMsg::key(0, KeyState::down, 0));
  EXPECT_TRUE(other->sent().empty());
}

}  // namespace
}  // namespace tessaranth::ui
