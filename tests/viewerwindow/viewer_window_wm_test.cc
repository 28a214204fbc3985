#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <memory>
#include <string>

#include "files/file_digest.h"
#include "files/file_item.h"
#include "files/file_msg.h"
#include "platform/aspect_hint.h"
#include "platform/keyboard_grab_probe.h"
#include "support/child_process.h"
#include "support/viewer_session_rig.h"
#include "viewer_window_rig.h"
#include "viewerwindow/remote_view.h"
#include "viewerwindow/shortcut_tap.h"
#include "viewerwindow/viewer_banners.h"
#include "viewerwindow/viewer_content_view.h"
#include "viewerwindow/viewer_state_card.h"
#include "viewerwindow/viewer_transfer_pill.h"
#include "viewerwindow/viewer_window.h"
#include "viewerwindow/viewer_window_controller.h"
#include "wm_view_rig.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;
using testing::GrabbingClient;
using testing::settle;

constexpr XKeycode kControlL = 37;
constexpr XKeycode kAltL = 64;
constexpr XKeycode kSuperL = 133;
constexpr XKeycode kA = 38;

// The real viewer window on the window-manager display, over a session in virtual time with a
// scripted link, and the application's shortcut tap.
class ViewerWindowWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = XTestEventSink::create([&] {
      auto opened = XConnection::open(display);
      if (std::holds_alternative<XUnavailable>(opened)) throw std::runtime_error("no X");
      return std::move(std::get<std::unique_ptr<XConnection>>(opened));
    }());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XTestEventSink>>(created));
    input = std::move(std::get<std::unique_ptr<XTestEventSink>>(created));

    ViewerWindowController::Environment environment;
    environment.main = session.main.get();
    environment.tap = tap.get();
    environment.primaryArea = [] { return std::optional<Rect>(Rect{0, 0, 1024, 700}); };
    environment.screens = [] { return std::vector<Rect>{Rect{0, 0, 1024, 768}}; };
    controller = ViewerWindowController::make(session.session, std::move(environment));
    session.run();
  }
  void TearDown() override {
    if (controller) controller->close();
    controller.reset();
    session.run();
  }

  void pump() {
    QApplication::processEvents();
    session.run();
  }
  // Shown and active with the picture focused.
  bool showActive() {
    controller->show(true);
    if (!QTest::qWaitForWindowActive(&controller->window(), 5000)) return false;
    return settle([&] {
      pump();
      return controller->remote().hasFocus();
    });
  }
  bool capturing() {
    return settle([&] {
      pump();
      return session.session->capturing.get();
    });
  }
  bool otherCanGrab() {
    GrabbingClient other(display);
    const bool granted = other.grabKeyboard();
    if (granted) other.ungrabKeyboard();
    return granted;
  }
  void post(XKeycode keycode, bool down) { input->key(keycode, down); }

  ViewerBanners& banners() {
    return *static_cast<ViewerBanners*>(controller->window().content().banners());
  }
  // Whether the transfer banner of `id` shows `percent` whole, inside the window's picture area.
  bool showsTransfer(const std::string& id, const QString& percent) {
    const bool shown = settle([&] {
      pump();
      ViewerContentView& content = controller->window().content();
      ViewerTransferPill* pill = banners().transferPill(id);
      if (!pill || !pill->isVisible() || pill->shownPercent() != percent) return false;
      const QRect inContent(pill->mapTo(&content, QPoint(0, 0)), pill->size());
      return content.rect().contains(inContent) &&
             pill->visibleRegion().boundingRect() == pill->rect();
    });
    if (!shown) {
      ViewerContentView& content = controller->window().content();
      ViewerTransferPill* pill = banners().transferPill(id);
      ADD_FAILURE() << "banners " << banners().isVisible() << " " << banners().geometry().x() << ","
                    << banners().geometry().y() << " " << banners().geometry().width() << "x"
                    << banners().geometry().height() << " hint " << banners().sizeHint().width()
                    << "x" << banners().sizeHint().height() << " content " << content.width() << "x"
                    << content.height() << " pill " << (pill != nullptr) << " "
                    << (pill ? pill->isVisible() : false) << " "
                    << (pill ? pill->shownPercent().toStdString() : "") << " "
                    << (pill ? pill->visibleRegion().boundingRect().width() : -1) << "x"
                    << (pill ? pill->visibleRegion().boundingRect().height() : -1) << " of "
                    << (pill ? pill->width() : -1) << "x" << (pill ? pill->height() : -1);
    }
    return shown;
  }
  bool showsNoTransfer(const std::string& id) {
    return settle([&] {
      pump();
      return banners().transferPill(id) == nullptr;
    });
  }
  // Past the file centre's publishing interval, with the window's events handled.
  void publishes() {
    session.advance(FileCenter::kPublishEvery);
    pump();
  }
  // A file record from the host, through the link, then what the centre publishes of it.
  void hostSays(FileOp op, Bytes payload) {
    session.deliver(hostTypeByte(op), std::move(payload));
    publishes();
  }
  // The host introduces itself and says it takes files, as it does on every link.
  void linkTakesFiles() {
    session.deliver(MsgType::hostInfo, "{}");
    hostSays(FileOp::hello, Bytes{0x01});
  }

  test::WmDisplayLock lock;
  std::string display = test::testWmDisplay();
  test::ViewerSessionRig session{{.viewerShortcuts = true}};
  std::unique_ptr<ShortcutTap> tap = ShortcutTap::forApplication();
  std::unique_ptr<XTestEventSink> input;
  std::shared_ptr<ViewerWindowController> controller;
};

TEST_F(ViewerWindowWmTest, ActivationTakesTheKeyboardAndDeactivationFreesIt) {
  session.online();
  ASSERT_TRUE(showActive());
  ASSERT_TRUE(capturing());
  EXPECT_FALSE(otherCanGrab()) << "another program's grab answers AlreadyGrabbed";

  QWidget other;
  other.resize(200, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 5000));
  EXPECT_TRUE(settle([&] {
    pump();
    return !session.session->capturing.get();
  }));
  EXPECT_TRUE(otherCanGrab());
  EXPECT_FALSE(session.session->isKey());
}

TEST_F(ViewerWindowWmTest, TheEscapeChordPostsTheNoticeAndReleasesTheKeys) {
  session.online();
  ASSERT_TRUE(showActive());
  ASSERT_TRUE(capturing());
  for (XKeycode key : {kControlL, kAltL, kSuperL}) post(key, true);
  for (XKeycode key : {kControlL, kAltL, kSuperL}) post(key, false);
  ASSERT_TRUE(settle([&] {
    pump();
    return controller->keyboardReleased();
  }));
  EXPECT_FALSE(session.session->capturing.get());
  EXPECT_EQ(session.session->notice.get(),
            "Keyboard released: Super+Tab and other shortcuts work on this computer again. Click "
            "the picture to send them to Studio.");
  EXPECT_TRUE(controller->remote().modifiersDown().empty());
  EXPECT_TRUE(controller->remote().keysDown().empty());
  EXPECT_TRUE(otherCanGrab());
}

TEST_F(ViewerWindowWmTest, ALinkDropReleasesEverything) {
  session.online();
  ASSERT_TRUE(showActive());
  ASSERT_TRUE(capturing());
  post(kA, true);
  ASSERT_TRUE(settle([&] {
    pump();
    return !controller->remote().keysDown().empty();
  }));
  session.offline();
  pump();
  EXPECT_TRUE(controller->remote().keysDown().empty());
  EXPECT_FALSE(session.session->capturing.get());
  EXPECT_TRUE(otherCanGrab());
  post(kA, false);
  pump();
}

TEST_F(ViewerWindowWmTest, TheCardHidesOnTheFirstPicture) {
  controller->show(false);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller->window(), 5000));
  ViewerStateCard& card = controller->card();
  EXPECT_TRUE(card.isVisible());
  session.online();
  pump();
  EXPECT_TRUE(card.isVisible());
  session.picture();
  pump();
  EXPECT_FALSE(card.isVisible());
}

// The transfers reach the banners as real ones do: the host's file records through the link into
// the session's file centre, whose list the session publishes.
TEST_F(ViewerWindowWmTest, TheTransferBannersFollowTheSessionsListOnEveryChange) {
  controller->show(false);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller->window(), 5000));
  session.online();
  session.picture();
  linkTakesFiles();

  // A file dropped on the window: offered, it waits for the host's answer.
  constexpr std::uint64_t kSize = 4'000'000;
  session.session->sendFiles(
      {session.files.file("report.bin", test::FileCenterRig::pattern(kSize))});
  publishes();
  const std::string sent = "o100";  // the rig's first offer id
  EXPECT_TRUE(showsTransfer(sent, "0%"));
  hostSays(FileOp::accept, FileMsg::idOffset(100, 0));
  hostSays(FileOp::ack, FileMsg::idOffset(100, kSize / 4));
  EXPECT_TRUE(showsTransfer(sent, "25%"));

  // The link is cut while the file goes: the banner stays, with the card.
  session.offline();
  publishes();
  EXPECT_TRUE(showsTransfer(sent, "25%"));

  // It resumes where the host stands: the banner moves on with every acknowledgement, and a file
  // the host sends gets a banner of its own.
  session.online();
  session.picture();
  linkTakesFiles();
  hostSays(FileOp::accept, FileMsg::idOffset(100, kSize / 4));
  hostSays(FileOp::ack, FileMsg::idOffset(100, kSize * 6 / 10));
  EXPECT_TRUE(showsTransfer(sent, "60%"));
  const Bytes incoming = test::FileCenterRig::pattern(1000, 2);
  FileOffer offer;
  offer.id = 7;
  offer.size = incoming.size();
  offer.batch = 1;
  offer.count = 1;
  offer.name = "photo.bin";
  offer.mime = "application/octet-stream";
  hostSays(FileOp::offer, offer.encoded());
  const std::string received = FileItem::incomingId(7, session.session->hostId());
  hostSays(FileOp::ack, FileMsg::idOffset(100, kSize * 8 / 10));
  hostSays(FileOp::chunk, FileMsg::chunk(7, 0, ByteView(incoming.data(), 100)));
  EXPECT_TRUE(showsTransfer(sent, "80%"));
  EXPECT_TRUE(showsTransfer(received, "10%"));

  // A resize changes nothing of that.
  controller->window().resize(controller->window().width() - 80,
                              controller->window().height() - 40);
  hostSays(FileOp::ack, FileMsg::idOffset(100, kSize));
  hostSays(FileOp::chunk, FileMsg::chunk(7, 100, ByteView(incoming.data() + 100, 200)));
  EXPECT_TRUE(showsTransfer(sent, "100%"));
  EXPECT_TRUE(showsTransfer(received, "30%"));

  // Saved: its banner goes; the other stays until it is done too.
  hostSays(FileOp::saved, FileMsg::saved(100, FileSavedStatus::saved, "report.bin"));
  hostSays(FileOp::chunk, FileMsg::chunk(7, 300, ByteView(incoming.data() + 300, 250)));
  EXPECT_TRUE(showsNoTransfer(sent));
  EXPECT_TRUE(showsTransfer(received, "55%"));
  hostSays(FileOp::chunk, FileMsg::chunk(7, 550, ByteView(incoming.data() + 550, 450)));
  FileDigest digest;
  digest.update(ByteView(incoming.data(), incoming.size()));
  hostSays(FileOp::done, FileMsg::done(7, digest.finish()));
  EXPECT_TRUE(showsNoTransfer(received));
  EXPECT_TRUE(settle([&] {
    publishes();
    return !banners().isVisible();
  }));
}

TEST_F(ViewerWindowWmTest, AfterAProgrammaticResizeTheAspectHintStays) {
  controller->show(false);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller->window(), 5000));
  session.online();
  session.picture();
  pump();
  ASSERT_TRUE(controller->aspectLocked());
  const ScreenSize video = session.session->videoSize.get();

  controller->window().resize(700, 500);
  pump();
  const auto window = static_cast<std::uint32_t>(controller->window().winId());
  auto xprop = test::ChildProcess::spawn(
      {"/usr/bin/xprop", "-display", display, "-id", std::to_string(window), "WM_NORMAL_HINTS"});
  ASSERT_TRUE(xprop);
  std::string text;
  while (auto line = xprop->readLine(5s)) text += *line + "\n";
  const std::string ratio = std::to_string(video.width) + "/" + std::to_string(video.height);
  EXPECT_NE(text.find("program specified minimum aspect ratio: " + ratio), std::string::npos)
      << text;
  EXPECT_NE(text.find("program specified maximum aspect ratio: " + ratio), std::string::npos)
      << text;

  // Fit takes the lock away.
  session.session->setDisplayMode(DisplayMode::fit);
  pump();
  auto opened = XConnection::open(display);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XConnection>>(opened));
  const auto words =
      AspectHint::read(std::get<std::unique_ptr<XConnection>>(opened)->raw(), window);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words[0] & AspectHint::kPAspect, 0u);
}

// A size set while the picture's shape holds the window (the debug pipe's "size" in mirror mode)
// is one the window manager keeps: the width asked for with the picture's height, never below the
// window's minimum, and the window ends at the size the call says it set.
TEST_F(ViewerWindowWmTest, ASizeSetUnderTheAspectLockIsTheOneTheWindowKeeps) {
  controller->show(false);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller->window(), 5000));
  session.online();
  session.picture();
  pump();
  ASSERT_TRUE(controller->aspectLocked());
  const ScreenSize video = session.session->videoSize.get();
  const int bar = controller->window().content().y();
  for (const QSize wanted : {QSize(800, 600), QSize(300, 200), QSize(700, 2000)}) {
    const QSize set = controller->setContentSize(wanted);
    EXPECT_GE(set.width(), ViewerWindow::kMinimumWidth);
    EXPECT_GE(set.height(), ViewerWindow::kMinimumHeight);
    EXPECT_NEAR(double(set.height() - bar), set.width() * double(video.height) / video.width, 1)
        << wanted.width() << "x" << wanted.height();
    if (wanted.width() >= ViewerWindow::kMinimumWidth) {
      EXPECT_EQ(set.width(), wanted.width());
    }
    QSize now;
    const bool kept = testing::settle([&] {
      pump();
      now = controller->window().geometry().size();
      return std::abs(now.width() - set.width()) <= 1 && std::abs(now.height() - set.height()) <= 1;
    });
    EXPECT_TRUE(kept) << "asked " << wanted.width() << "x" << wanted.height() << ", set "
                      << set.width() << "x" << set.height() << ", the window is " << now.width()
                      << "x" << now.height();
  }
}

TEST(ViewerWindowFitWmTest, ARememberedFrameLargerThanTheScreenComesBackInsideIt) {
  test::WmDisplayLock lock;
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect available = screen->availableGeometry();
  const QRect whole = screen->geometry();
  // Remembered on a larger screen (or at a smaller scale): larger than this one, past its top
  // and left edges, its centre on it.
  testing::ViewerWindowRig::Options options;
  options.primary = Rect{double(available.x()), double(available.y()), double(available.width()),
                         double(available.height())};
  options.screens = {
      Rect{double(whole.x()), double(whole.y()), double(whole.width()), double(whole.height())}};
  options.rememberedFrame =
      ViewerFrames::memoryValue({-300, -200, whole.width() + 600.0, whole.height() + 400.0});
  testing::ViewerWindowRig rig(options);
  rig.controller->show(false);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.window(), 5000));
  const auto step = [&] {
    QApplication::processEvents();
    rig.session.advance(std::chrono::milliseconds(100));
  };
  // The frame as the window's own margins say (the widget's frameGeometry() can keep those of
  // a frame the window manager had only begun to build). Qt learns them in an event of their own,
  // after the move: until then "inside" would be judged without the title bar. On a loaded
  // machine that event can come later than any wait here; the window alone is judged then.
  const auto frameOf = [&] {
    return rig.window().geometry().marginsAdded(rig.window().windowHandle()->frameMargins());
  };
  const bool framed = testing::settle(
      [&] {
        step();
        return !rig.window().windowHandle()->frameMargins().isNull();
      },
      std::chrono::seconds(20));
  QRect frame;
  const bool inside = testing::settle(
      [&] {
        step();
        frame = frameOf();
        return available.contains(frame) &&
               (!framed || frame.top() < rig.window().geometry().top());
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(inside) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                      << frame.height() << " in " << available.width() << "x" << available.height()
                      << ", window top " << rig.window().geometry().top();
}

}  // namespace
}  // namespace tessaranth::ui
