/*
 * Drives the whole viewer window through ViewerWindowRig: a controller, its window and a session
 * over a scripted link, with a clock the tests move by hand. Tests act as the user, the window
 * manager or the host would, then run the session so that queued work lands. What counts is what
 * becomes visible, such as the card, the notices and the geometry, and which messages the link
 * recorded. Many tests call take() on the link first, because going online and showing the window
 * send messages of their own.
 */
#include "viewerwindow/viewer_window_controller.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ui/ui_render.h"
#include "ui/elided_label.h"
#include "ui/legend.h"
#include "ui/line_limited_label.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "viewer/handshake_error.h"
#include "viewer/viewer_link_error.h"
#include "viewer_window_rig.h"
#include "viewerwindow/viewer_drop_overlay.h"
#include "viewerwindow/viewer_frames.h"
#include "viewerwindow/viewer_state_card.h"
#include "wire/byte_reader.h"
#include "wire/peer_text.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;
using testing::ViewerWindowRig;

// Shown when the escape chord is pressed while the shortcuts switch is on: a click on the picture
// is enough to capture again.
const std::string kReleasedOn =
    "Keyboard released: Super+Tab and other shortcuts work on this computer again. Click the "
    "picture to send them to Studio.";
// Shown for the same chord while the switch is off, when a click would not help and the switch has
// to be turned on.
const std::string kReleasedOff =
    "The keyboard is this computer's. Turn on the keyboard button to send Super+Tab and other "
    "shortcuts to Studio.";
// Shown when turning the switch on succeeds in capturing.
const std::string kCapturing =
    "System shortcuts go to Studio while this window is in front. Ctrl+Alt+Super gives them back.";
// Shown when the grab answers alreadyGrabbed on X11; on Wayland another notice takes its place.
const std::string kHeld =
    "To send Super+Tab, Super+Space and other system shortcuts, this window must hold the "
    "keyboard: another program holds it now.";

// The three 32-bit fields of a viewport message, in the order they travel.
struct Viewport {
  std::uint32_t w, h, dpi;
};
// Decodes the viewport messages in the link's record, oldest first, so a test can check both how
// many there were and what size they carried.
std::vector<Viewport> viewports(test::ScriptedSessionLink& link) {
  std::vector<Viewport> result;
  for (const auto& sent : link.of(MsgType::viewport)) {
    ByteReader reader(sent.payload);
    const std::uint32_t w = reader.u32();
    const std::uint32_t h = reader.u32();
    const std::uint32_t dpi = reader.u32();
    result.push_back({w, h, dpi});
  }
  return result;
}

TEST(ViewerWindowControllerTest, TheWindowStartsAtItsFirstFrameTitledWithTheName) {
  struct Row {
    const char* what;
    bool home;
    std::optional<Rect> primary;
    QRect geometry;
  };
  // The first frames are centred and 16:10, up to rounding. On 1440 x 900 the window is 1037 x
  // 648: (1440 - 1037) / 2 = 201.5 becomes 202, and (900 - 648) / 2 = 126. Without a screen the
  // result is the same as for 1440 x 900.
  const Row rows[] = {
      {"1440 x 900", false, Rect{0, 0, 1440, 900}, QRect(202, 126, 1037, 648)},
      {"no screen", false, std::nullopt, QRect(202, 126, 1037, 648)},
      {"1920 x 1050", false, Rect{0, 0, 1920, 1050}, QRect(288, 105, 1344, 840)},
      {"under TESSARANTH_HOME", true, Rect{0, 0, 1440, 900}, QRect(400, 250, 640, 400)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ViewerWindowRig::Options options;
    options.home = row.home;
    options.primary = row.primary;
    // Tags and an entity must not be read as markup, and "[*]" is Qt's placeholder for the
    // modified mark, which vanishes from a title unless it is escaped.
    options.session.name = "Studio <b>&amp;</b> [*]";
    ViewerWindowRig rig(options);
    EXPECT_EQ(rig.window().geometry(), row.geometry);
    ASSERT_NE(rig.window().windowHandle(), nullptr);
    // Read from the native window, where Qt has already handled the placeholder; the widget's own
    // windowTitle would still hold the escaped text.
    EXPECT_EQ(rig.window().windowHandle()->title().toStdString(), "Studio <b>&amp;</b> [*]");
    EXPECT_EQ(rig.window().minimumSize(), QSize(480, 320));
    EXPECT_EQ(rig.window().palette().color(QPalette::Window), Vem::canvas());
    // A later name does not retitle the window.
    rig.session.deliver(MsgType::hostInfo, R"({"name":"Renamed"})");
    EXPECT_EQ(rig.window().windowHandle()->title().toStdString(), "Studio <b>&amp;</b> [*]");
  }
}

TEST(ViewerWindowControllerTest, AFrameIsRememberedPerHostAndUsedOnlyOnAScreen) {
  // The key is made from the host's id, so a renamed host keeps its frame and two hosts don't
  // share one.
  const std::string key = ViewerFrames::memoryKey(test::ViewerSessionRig::kHostId);
  {
    ViewerWindowRig rig;
    rig.controller->show(false);
    rig.window().setGeometry(300, 200, 900, 600);
    // Saving waits for the frame to settle; 300 ms on the rig's clock is enough for it to be
    // stored.
    rig.session.advance(300ms);
    EXPECT_EQ(rig.session.defaults->value(key), ViewerFrames::memoryValue({300, 200, 900, 600}));
  }
  struct Row {
    const char* what;
    JsonValue stored;
    bool remember;
    QRect geometry;
  };
  // The stored frame is used as it is when it lies on a screen. At x = 3000 it lies on none, so
  // the window falls back to the centred first frame. In the last row the same good frame is
  // ignored because remembering is off.
  const Row rows[] = {
      {"on the screen", ViewerFrames::memoryValue({300, 200, 900, 600}), true,
       QRect(300, 200, 900, 600)},
      {"on a screen that is gone", ViewerFrames::memoryValue({3000, 200, 900, 600}), true,
       QRect(202, 126, 1037, 648)},
      {"under TESSARANTH_HOME", ViewerFrames::memoryValue({300, 200, 900, 600}), false,
       QRect(400, 250, 640, 400)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ViewerWindowRig::Options options;
    options.remember = row.remember;
    // The two options are opposites here: a run under its own home neither recalls a frame nor
    // uses the normal first frame.
    options.home = !row.remember;
    options.rememberedFrame = row.stored;
    ViewerWindowRig again(options);
    EXPECT_EQ(again.window().geometry(), row.geometry);
  }
}

TEST(ViewportTest, AScaleChangeSendsAndPushesSettingsAResizeOnlySends) {
  ViewerWindowRig rig;
  rig.controller->show(false);
  rig.session.run();
  // Not online: stored, not sent.
  EXPECT_TRUE(rig.session.link->of(MsgType::viewport).empty());
  // The viewport measures the content area, without the bar row or the window's frame.
  const QSize area = rig.window().content().size();
  EXPECT_EQ(rig.viewer().viewport().w, area.width());
  EXPECT_EQ(rig.viewer().viewport().h, area.height());
  EXPECT_EQ(rig.viewer().viewport().scale, 1.0);

  rig.session.online();
  rig.session.link->take();
  // Coming from a screen at scale 2: the settings go too.
  ViewerSession::Viewport stored = rig.viewer().viewport();
  stored.scale = 2;
  rig.viewer().setViewport(stored);
  rig.controller->reportViewport();
  EXPECT_EQ(rig.session.link->count(MsgType::viewport), 1u);
  EXPECT_EQ(rig.session.link->count(MsgType::settings), 1u);
  rig.session.link->take();

  // Resizes settle into one report 0.3 s after the last, without the settings.
  rig.window().resize(900, 600);
  rig.session.advance(200ms);
  rig.window().resize(1000, 640);
  // 400 ms after the first resize but only 200 ms after the second. Nothing has been sent, so the
  // second resize must have restarted the wait.
  rig.session.advance(200ms);
  EXPECT_TRUE(rig.session.link->of(MsgType::viewport).empty());
  // Now 300 ms have passed since the last resize, and the single report carries the final size,
  // not the one in between.
  rig.session.advance(100ms);
  const std::vector<Viewport> sent = viewports(*rig.session.link);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(int(sent[0].w), rig.window().content().width());
  EXPECT_EQ(int(sent[0].h), rig.window().content().height());
  // The scale stayed the same, so the settings are left out.
  EXPECT_EQ(rig.session.link->count(MsgType::settings), 0u);
}

TEST(ViewportTest, TheFrameRateSettingReachesTheHost) {
  ViewerWindowRig::Options options;
  // A leading plus sign is accepted and the value is read as 90.
  options.fps = "+90";
  ViewerWindowRig rig(options);
  rig.session.online();
  rig.controller->show(false);
  EXPECT_EQ(rig.viewer().viewport().fps, 90);
  // Being online before the window shows must still end in one report, not one for each event.
  EXPECT_EQ(rig.session.link->count(MsgType::viewport), 1u);
}

TEST(ViewerWindowControllerTest, TheCardShowsUntilTheFirstPictureAndAfterTheLinkDrops) {
  ViewerWindowRig rig;
  rig.controller->show(false);
  ViewerStateCard& card = rig.controller->card();
  EXPECT_TRUE(card.isVisible());
  EXPECT_EQ(card.legendView()->text().toStdString(), "Connecting");
  rig.session.online();
  // Being linked isn't enough: the card stays until a frame has arrived.
  EXPECT_TRUE(card.isVisible());
  EXPECT_EQ(card.legendView()->text().toStdString(), "Starting the picture");
  rig.session.picture();
  EXPECT_TRUE(rig.viewer().hasPicture.get());
  EXPECT_FALSE(card.isVisible());
  rig.session.offline();
  EXPECT_TRUE(card.isVisible());
  EXPECT_EQ(card.titleView()->text().toStdString(), "Reaching Studio again\u2026");
  // 0.72 is the see-through backdrop used over a picture, so the last frame stays visible, dimmed,
  // while the link is down.
  EXPECT_NEAR(card.backdrop(), 0.72, 1e-9);
}

// Every title the card can show: the link's sentences for each kind of host, its own, and the
// card's sentences about the longest name a host can have.
std::vector<std::pair<ViewerLinkState, std::string>> everyCardTitle() {
  // Pairs each state with the host name to show it under. For an unknown system, a Mac and a GNOME
  // host there are 9 handshake and 5 link errors, 42 in all; with 3 fixed sentences, the keyring
  // and the 2 longest names that makes 48 titles.
  std::vector<std::pair<ViewerLinkState, std::string>> titles;
  const std::optional<HostSystem> systems[] = {std::nullopt, HostSystem::mac(),
                                               HostSystem::gnome()};
  const HandshakeError handshakes[] = {
      HandshakeError::rejected(1),     HandshakeError::rejected(2),
      HandshakeError::rejected(3),     HandshakeError::rejected(255),
      HandshakeError::badProof(false), HandshakeError::badProof(true),
      HandshakeError::notVembarlow(),  HandshakeError::otherComputer(),
      HandshakeError::thisComputer()};
  for (const auto& system : systems) {
    for (const HandshakeError& error : handshakes) {
      titles.emplace_back(ViewerLinkState::failed(error.message(system), true), "Studio");
    }
    for (auto own : {ViewerLinkError::noAddress, ViewerLinkError::timedOut, ViewerLinkError::closed,
                     ViewerLinkError::unreachable, ViewerLinkError::silent}) {
      // Link errors are retried, so their sentences reach the card through relinking, not through
      // failed.
      titles.emplace_back(
          ViewerLinkState::relinking(ViewerLinkError(own).message(HostSystem::noun(system))),
          "Studio");
    }
  }
  for (const char* sentence : {"It was forgotten here. Pair it again.",
                               "In use from another device", "The relay closed the link"}) {
    titles.emplace_back(ViewerLinkState::failed(sentence, true), "Studio");
  }
  titles.emplace_back(
      ViewerLinkState::keyringUnreachable("This computer's keyring can't be reached."), "Studio");
  // W is among the widest letters, and a name without spaces gives the label no word boundary to
  // wrap at.
  const std::string longest(kMaxPeerName, 'W');
  titles.emplace_back(ViewerLinkState::connecting(), longest);
  titles.emplace_back(ViewerLinkState::relinking("Reconnecting\u2026"), longest);
  return titles;
}

// Over the dimmed picture, at the window's smallest, the plate behind the card's items holds the
// title's every line, however long: none of its ink lands on the picture.
TEST(ViewerWindowControllerTest, AtTheSmallestWindowThePlateHoldsEveryTitle) {
  ViewerWindowRig rig;
  rig.controller->show(false);
  rig.session.online();
  rig.session.picture();
  rig.window().resize(ViewerWindow::kMinimumWidth, ViewerWindow::kMinimumHeight);
  QApplication::processEvents();
  // The test means nothing at a larger size, so it stops if the platform didn't grant the smallest
  // one.
  ASSERT_EQ(rig.window().size(), QSize(ViewerWindow::kMinimumWidth, ViewerWindow::kMinimumHeight));
  ViewerStateCard& card = rig.controller->card();
  for (const auto& [state, name] : everyCardTitle()) {
    // Starts from the card's present values, so whatever the controller set besides these three
    // fields stays in force.
    ViewerStateCard::Values values = card.values();
    values.state = state;
    values.name = name;
    // The plate exists only over a picture; without one there would be nothing to measure against.
    values.hasPicture = true;
    card.setValues(values);
    QApplication::processEvents();
    const std::string title = ViewerStateCard::title(state, name);
    SCOPED_TRACE(title);
    ASSERT_TRUE(card.isVisible());
    // Makes sure the label holds the whole title, so ink can't stay on the plate merely because
    // the text was shortened beforehand.
    ASSERT_EQ(card.titleView()->text().toStdString(), title);

    // The title's ink: what changes when only the title turns clear.
    const QImage shown = testing::renderWidget(card);
    card.titleView()->setColor(Qt::transparent);
    const QImage bare = testing::renderWidget(card);
    // Puts the colour back, or the next title would be drawn clear and show no ink.
    card.titleView()->setColor(Vem::ink());
    const QRectF plate = card.plate();
    // The images are in device pixels and the plate in widget coordinates, so positions are
    // divided by this ratio.
    const qreal ratio = shown.devicePixelRatio();
    int ink = 0, outside = 0;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        if (shown.pixel(x, y) == bare.pixel(x, y)) continue;
        ++ink;
        // Adding 0.5 takes the pixel's centre: at ratio 2, pixel 10 lies at 5.25.
        const QPointF at((x + 0.5) / ratio, (y + 0.5) / ratio);
        // On the plate, which is opaque there: nothing of the picture around the ink.
        if (!plate.contains(at) || bare.pixelColor(x, y).alphaF() < 0.99) ++outside;
      }
    }
    // Without ink the check below would pass for a title that was never drawn.
    EXPECT_GT(ink, 0);
    EXPECT_EQ(outside, 0) << "of " << ink << " pixels of ink";
    if (outside > 0) testing::keepImageOnFailure(shown, "card-title-off-the-plate");
  }
}

TEST(ViewerWindowControllerTest, CardButtonsPairAgainOrStartTheLink) {
  ViewerWindowRig rig;
  rig.controller->show(false);
  rig.session.link->publish(ViewerLinkState::failed("gone", true));
  rig.session.run();
  rig.controller->card().buttonView()->click();
  EXPECT_EQ(rig.pairAgainAsked, 1);
  // The test compares with this count, so starts made before the click don't matter.
  const int starts = rig.session.link->starts();
  rig.session.link->publish(ViewerLinkState::ended("Studio ended the link."));
  rig.session.run();
  rig.controller->card().buttonView()->click();
  EXPECT_EQ(rig.session.link->starts(), starts + 1);
}

TEST(ViewerWindowControllerTest, TheDropOverlayFollowsTheDragAndNeverTakesAClick) {
  ViewerWindowRig rig;
  rig.controller->show(false);
  ViewerDropOverlay& drop = rig.controller->drop();
  EXPECT_FALSE(drop.isVisible());
  // Calls the view's drag callback directly, in place of a real drag from another program.
  rig.controller->remote().onDragging(true);
  EXPECT_TRUE(drop.isVisible());
  EXPECT_EQ(drop.geometry(), rig.window().content().rect());
  EXPECT_EQ(drop.destinationView().fullText().toStdString(), "To Studio");
  const QPoint middle = rig.window().content().rect().center();
  // childAt passes over widgets that are transparent to the mouse. The overlay covers this point,
  // as the geometry check shows, so not being found here means that clicks go through it.
  EXPECT_EQ(rig.window().content().childAt(middle) == &drop, false);
  rig.controller->remote().onDragging(false);
  EXPECT_FALSE(drop.isVisible());
}

TEST(ViewerWindowControllerTest, TheAspectLockFitsOnceAndLetsGoInFitMode) {
  ViewerWindowRig rig;
  rig.controller->show(false);
  // Narrow enough that the fitted picture and the bar row stay within the offscreen screen's
  // height, so the fit keeps the width.
  rig.window().resize(800, 500);
  rig.session.run();
  // Before the first picture there is no shape to lock to.
  EXPECT_FALSE(rig.controller->aspectLocked());
  const int width = rig.window().width();
  rig.session.online();
  rig.session.picture();
  ASSERT_GT(rig.viewer().videoSize.get().width, 0);
  EXPECT_TRUE(rig.controller->aspectLocked());
  const ScreenSize video = rig.viewer().videoSize.get();
  EXPECT_EQ(rig.controller->aspectRatio(), (Size{double(video.width), double(video.height)}));
  EXPECT_EQ(rig.window().width(), width);
  // The width stays and the height follows the video; a 16:9 picture at 800 wide would take 450.
  // One pixel is allowed for rounding.
  EXPECT_NEAR(rig.window().content().height(), double(width) * video.height / video.width, 1);

  rig.viewer().setDisplayMode(DisplayMode::fit);
  rig.session.run();
  EXPECT_FALSE(rig.controller->aspectLocked());
  EXPECT_EQ(rig.controller->aspectRatio(), std::nullopt);
}

TEST(ViewerWindowControllerTest, KeyboardCaptureFollowsTheWindowTheSwitchAndTheChord) {
  ViewerWindowRig::Options options;
  // The shortcuts switch starts on, so becoming active is enough to capture.
  options.session.viewerShortcuts = true;
  ViewerWindowRig rig(options);
  rig.session.online();
  rig.showActive();
  EXPECT_TRUE(rig.controller->wantsShortcuts());
  EXPECT_TRUE(rig.viewer().capturing.get());
  EXPECT_TRUE(rig.grab->held);
  EXPECT_TRUE(rig.viewer().isKey());

  // The escape chord gives the keyboard back until the picture is clicked.
  rig.controller->escapeChord();
  // The switch is still on here; the chord suspends capturing without turning it off.
  EXPECT_FALSE(rig.viewer().capturing.get());
  EXPECT_FALSE(rig.grab->held);
  EXPECT_EQ(rig.notice(), kReleasedOn);
  rig.deactivate();
  rig.activate();
  // Leaving the window and coming back doesn't undo the chord. It takes the click below.
  EXPECT_FALSE(rig.viewer().capturing.get());
  rig.controller->remote().onClick();
  EXPECT_TRUE(rig.viewer().capturing.get());

  // Deactivation releases.
  rig.deactivate();
  EXPECT_FALSE(rig.viewer().capturing.get());
  EXPECT_FALSE(rig.grab->held);
  EXPECT_FALSE(rig.viewer().isKey());
  rig.activate();
  // An ordinary deactivation, unlike the chord, leaves nothing to undo, so returning captures at
  // once.
  EXPECT_TRUE(rig.viewer().capturing.get());

  // A link drop releases; online again with the window active captures again.
  rig.session.offline();
  EXPECT_FALSE(rig.viewer().capturing.get());
  EXPECT_FALSE(rig.grab->held);
  rig.session.online();
  // The window stayed active throughout, so it is the link coming back that captures again.
  EXPECT_TRUE(rig.viewer().capturing.get());

  // The switch: off releases, on captures with its notice.
  rig.viewer().setShortcuts(false);
  rig.session.run();
  EXPECT_FALSE(rig.viewer().capturing.get());
  EXPECT_FALSE(rig.grab->held);
  rig.controller->escapeChord();
  // Nothing was captured at this point, yet the chord still answers, with the text that points to
  // the switch.
  EXPECT_EQ(rig.notice(), kReleasedOff);
  rig.viewer().setShortcuts(true);
  rig.session.run();
  EXPECT_TRUE(rig.viewer().capturing.get());
  EXPECT_EQ(rig.notice(), kCapturing);
  rig.session.advance(5s);
  // A successful capture's notice is gone after 5 seconds, sooner than the failure notices tested
  // below.
  EXPECT_EQ(rig.notice(), std::nullopt);
}

TEST(ViewerWindowControllerTest, ACaptureThatFailsSaysWhy) {
  struct Row {
    bool wayland;
    std::string notice;
  };
  const Row rows[] = {{false, kHeld},
                      {true, "Sending system shortcuts isn't available on Wayland."}};
  for (const Row& row : rows) {
    ViewerWindowRig::Options options;
    options.wayland = row.wayland;
    ViewerWindowRig rig(options);
    // The grab would fail in the same way in both rows, but on Wayland the notice names the
    // platform, not another program.
    rig.grab->answer = KeyboardGrab::Result::alreadyGrabbed;
    rig.session.online();
    rig.showActive();
    EXPECT_FALSE(rig.viewer().capturing.get()) << "the switch is off";
    // With the switch off the keyboard isn't even asked for, so no other program is disturbed and
    // no notice appears.
    EXPECT_EQ(rig.grab->grabs, 0);
    rig.viewer().setShortcuts(true);
    rig.session.run();
    EXPECT_FALSE(rig.viewer().capturing.get());
    EXPECT_EQ(rig.notice(), row.notice);
    rig.session.advance(7900ms);
    EXPECT_EQ(rig.notice(), row.notice);
    // 7.9 s and 0.1 s make 8 s, the point at which a failure notice goes away.
    rig.session.advance(100ms);
    EXPECT_EQ(rig.notice(), std::nullopt);
  }
}

TEST(ViewerWindowControllerTest, MinimizingHidesThePictureOnceAndRestoringShowsIt) {
  ViewerWindowRig rig;
  rig.session.online();
  rig.controller->show(false);
  rig.session.link->take();
  // Showing the window may already have reported visibility, so the test counts from here.
  const std::size_t before = rig.session.link->videoOnScreen().size();
  rig.window().showMinimized();
  rig.session.run();
  // Minimizing a minimized window changes nothing, so the link must hear of it once.
  rig.window().showMinimized();
  rig.session.run();
  std::vector<bool> onScreen = rig.session.link->videoOnScreen();
  ASSERT_EQ(onScreen.size(), before + 1);
  EXPECT_FALSE(onScreen.back());
  EXPECT_FALSE(rig.controller->card().ringRunning()) << "the card's ring rests meanwhile";
  rig.window().showNormal();
  rig.session.run();
  onScreen = rig.session.link->videoOnScreen();
  ASSERT_EQ(onScreen.size(), before + 2);
  EXPECT_TRUE(onScreen.back());
}

TEST(ViewerWindowControllerTest, ClosingStopsTheSessionOnceAndLaterTimersDoNothing) {
  ViewerWindowRig rig;
  rig.session.session->start();
  rig.session.online();
  rig.controller->show(false);
  // Starts the 0.3 s wait for a viewport report, so that closing happens with a timer still
  // pending.
  rig.window().resize(900, 600);
  rig.window().close();
  rig.session.run();
  EXPECT_EQ(rig.closes, 1);
  EXPECT_TRUE(rig.controller->closed());
  // One entry means one stop, although the window, the controller and the session all take part in
  // closing.
  EXPECT_EQ(rig.session.link->stops(), std::vector<bool>{true});
  rig.session.link->take();
  // Well past the 0.3 s wait: the pending report must have been dropped along with the window.
  rig.session.advance(1s);
  EXPECT_TRUE(rig.session.link->of(MsgType::viewport).empty());
  rig.window().close();
  rig.controller->close();
  // Closing again, through the window or the controller, doesn't notify the owner a second time.
  EXPECT_EQ(rig.closes, 1);
}

TEST(ViewerWindowControllerTest, LockAsksFirstAndLockSendsTheAction) {
  for (const bool lock : {true, false}) {
    SCOPED_TRACE(lock);
    ViewerWindowRig rig;
    rig.session.online();
    rig.controller->show(false);
    rig.session.link->take();
    rig.controller->confirmLock();
    // confirmLock returns while the question is still open, so the answer arrives later through
    // the box's buttons.
    QMessageBox* box = rig.controller->lockQuestion();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text().toStdString(), "Lock Studio?");
    // The host's name is part of this text, and plain text keeps any markup in it from being
    // interpreted.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText().toStdString(),
              "You'll need its password to get back in (type it in the picture, or use Unlock).");
    ASSERT_EQ(box->buttons().size(), 2);
    QAbstractButton* chosen = nullptr;
    // Buttons are found by their text, because a message box may order them differently from
    // platform to platform.
    for (QAbstractButton* button : box->buttons())
      if (button->text() == (lock ? "Lock" : "Cancel")) chosen = button;
    ASSERT_NE(chosen, nullptr);
    chosen->click();
    rig.session.run();
    const auto actions = rig.session.link->of(MsgType::action);
    if (lock) {
      ASSERT_EQ(actions.size(), 1u);
      EXPECT_EQ(actions[0].payload, Bytes{static_cast<std::uint8_t>(InputAction::lockScreen)});
    } else {
      // Cancelling must leave the link silent: the question comes before anything is sent.
      EXPECT_TRUE(actions.empty());
    }
  }
}

TEST(ViewerWindowControllerTest, FullScreenKeepsTheBarRowAndReportsTheViewport) {
  ViewerWindowRig rig;
  auto* bar = new QWidget;
  bar->setFixedHeight(38);
  rig.window().setBarRow(bar);
  rig.session.online();
  rig.controller->show(false);
  rig.session.link->take();
  rig.controller->toggleFullScreen();
  rig.session.run();
  EXPECT_TRUE(rig.window().isFullScreen());
  EXPECT_TRUE(bar->isVisible());
  // The content begins right below the 38 pixel bar, so the bar keeps its own row and doesn't
  // float over the picture.
  EXPECT_EQ(rig.window().content().y(), 38);
  // Expected after run() alone, with no advance() past the 0.3 s that a plain resize waits. More
  // than one report is allowed, since the size may change in steps.
  EXPECT_GE(rig.session.link->count(MsgType::viewport), 1u);
  rig.controller->toggleFullScreen();
  rig.session.run();
  EXPECT_FALSE(rig.window().isFullScreen());
}

}  // namespace
}  // namespace tessaranth::ui
