/*
 * Drives the phone window controller through its public calls and checks what it publishes to the
 * chrome model, how it shapes, places and morphs the window, what frame it stores, and what a
 * close switches off. PhoneWindowControllerTest runs a controller over a video whose layer
 * records, with both queues on one manual clock, so delays and morphs move on when a test advances
 * it. PhoneWindowReopenTest opens controllers one after another over one defaults file, so that
 * what one stores reaches the next. Calls that depend on Qt's own events are followed by
 * processEvents.
 */
#include "phonewindow/phone_window_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMoveEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phone/phone_window_sizing.h"
#include "phone_window_checks.h"
#include "phonewindow/phone_frame_view.h"
#include "support/fake_phone_video_layer.h"
#include "support/manual_queue.h"
#include "support/temp_folder.h"
#include "support/video_clip.h"
#include "wire/user_defaults.h"

namespace tessaranth::ui {
namespace {

using Kind = PhoneScreen::Kind;

// A missing name and an empty one are different inputs here, so the optional is passed on as it
// is.
PhoneState stateNamed(std::optional<std::string> name) {
  PhoneState state;
  state.name = std::move(name);
  return state;
}

// Sets the pixel size and leaves the densities at their defaults; a test that wants a known
// physical size adds them itself.
PhoneGeometry display(int width, int height) {
  PhoneGeometry geometry;
  geometry.width = width;
  geometry.height = height;
  return geometry;
}

// A stand-in for the status card, so the overlay refresh has one to hide.
class Card : public QWidget {
 public:
  using QWidget::QWidget;
};

// The controller over a phone video whose layer only records, the main executor and the video
// queue on one manual clock, a recording send, and a 1000 × 800 screen.
class PhoneWindowControllerTest : public ::testing::Test {
 protected:
  PhoneWindowControllerTest() {
    // Set before the controller exists, so that no key frame request made on its behalf goes
    // uncounted.
    video->setRequestKeyframe([this] { ++keyRequests; });
    controller = PhoneWindowController::make(
        video, [this](MsgType type, Bytes payload) { sent.emplace_back(type, payload); },
        environment());
    // The callbacks are plain members assigned after make(), so they can be replaced or cleared in
    // the middle of a test.
    controller->onClose = [this] { ++closes; };
    controller->onAskAgain = [this] { ++askAgains; };
    controller->onStop = [this] { ++stops; };
    controller->onUnlock = [this](std::optional<std::string> secret, bool remember) {
      unlocks.emplace_back(std::move(secret), remember);
    };
    controller->onForgetUnlock = [this] { ++forgets; };
    // Drains what building the controller queued, so tests start from a settled state.
    run();
  }

  PhoneWindowController::Environment environment() {
    PhoneWindowController::Environment environment;
    environment.main = main.get();
    environment.primaryArea = [] { return std::optional<Rect>(Rect{0, 0, 1000, 800}); };
    // A second monitor of 800 × 600 to the right of the first.
    environment.areaAt = [](Point point) {
      // The split is at x = 1000, where 999 is still the first monitor. The height of the point is
      // not looked at.
      return std::optional<Rect>(point.x < 1000 ? Rect{0, 0, 1000, 800} : Rect{1000, 0, 800, 600});
    };
    // Records the writes in order instead of saving them, so tests can tell how many there were
    // and when. No defaults are given in this fixture.
    environment.store = [this](const std::string& key, JsonValue value) {
      stored.emplace_back(key, std::move(value));
    };
    return environment;
  }
  // The video queue goes first, so that what it posts to the main executor is delivered within the
  // same call.
  void run() {
    videoQueue->runUntilIdle();
    main->runUntilIdle();
  }
  PhoneChromeModel& model() { return controller->model(); }
  PhoneFrameView& view() { return controller->frameView(); }
  // The phone shares and its first picture has been shown.
  void firstPicture() {
    PhoneState state;
    // The order matters: showing the window enables the video, and a disabled video passes no key
    // frame on to the layer. The configuration must also arrive before the frame it describes.
    controller->update(state, PhoneScreen(Kind::sharing), true);
    PhoneVideoConfig config;
    config.width = 128;
    config.height = 128;
    // The parameter sets come from the same clip as the frame, since H.264 cannot be decoded
    // without the ones it was encoded with.
    config.parameterSets = test::annexBSets(clip().parameterSets);
    controller->show(false);
    video->configure(config);
    keyFrame();
    run();
    // A failed assertion leaves this helper, not the test that called it, so the caller runs on
    // with the failure recorded.
    ASSERT_TRUE(*model().hasVideo);
  }
  void keyFrame() {
    // A reference into the static clip. The frame carries a view of these bytes, not a copy made
    // here, so they must not belong to a local.
    const Bytes& data = clip().frames[0].data;
    PhoneVideoFrame frame;
    // Numbers rise from 1 over the whole test, so a second key frame never repeats an id.
    frame.id = ++frameId;
    frame.isKey = true;
    frame.data = ByteView(data.data(), data.size());
    video->frame(frame);
  }
  static const test::VideoClip& clip() {
    // Encoded on first use and then shared by the tests of this process. It holds one frame, and
    // keyFrame() relies on that first frame being a key frame.
    static const test::VideoClip clip = test::encodeClip(VideoCodec::h264, 128, 128, 1);
    return clip;
  }

  std::shared_ptr<test::ManualQueue> main = std::make_shared<test::ManualQueue>();
  // Built on the main queue's clock, so advancing one moves the time of both. It therefore has to
  // be declared after main, and the video after all three of its parts.
  std::shared_ptr<test::ManualQueue> videoQueue =
      std::make_shared<test::ManualQueue>(main->sharedClock(), "tessaranth.phone-video");
  std::shared_ptr<test::FakePhoneVideoLayer> layer = std::make_shared<test::FakePhoneVideoLayer>();
  std::shared_ptr<PhoneVideo> video = PhoneVideo::make(main, videoQueue, layer);
  std::vector<std::pair<MsgType, Bytes>> sent;
  int keyRequests = 0;
  int closes = 0, askAgains = 0, stops = 0, forgets = 0;
  std::vector<std::pair<std::optional<std::string>, bool>> unlocks;
  std::uint32_t frameId = 0;
  std::vector<std::pair<std::string, JsonValue>> stored;
  // Declared last and so destroyed first, while the queue it was given as a bare pointer and the
  // counters its callbacks write to still exist.
  std::shared_ptr<PhoneWindowController> controller;
};

TEST_F(PhoneWindowControllerTest, AnEmptyOrMissingNameKeepsThePreviousOne) {
  // One controller goes through all the rows, so a row shows what the name before it left behind.
  // The default is "Phone", and markup in a name is kept as plain characters.
  const std::pair<std::optional<std::string>, std::string> steps[] = {
      {std::nullopt, "Phone"},   {"", "Phone"},
      {"Pixel 9", "Pixel 9"},    {"", "Pixel 9"},
      {std::nullopt, "Pixel 9"}, {"<b>Tab</b>", "<b>Tab</b>"},
  };
  for (const auto& [name, shown] : steps) {
    controller->update(stateNamed(name), PhoneScreen(Kind::ready), true);
    EXPECT_EQ(*model().name, shown);
  }
}

TEST_F(PhoneWindowControllerTest, TheLockFlagNeedsALockKnownAndUnlockingClearsTheError) {
  // Puts an error and the remembered flag in place first, as the steps below are about which
  // updates clear them.
  controller->lockChanged(false, "Wrong PIN", true, false, std::nullopt);
  struct Step {
    bool locked;
    bool lockKnown;
    bool shownLocked;
    std::optional<std::string> error;
  };
  // The flag shown is true just when the phone is locked and its lock state is known. The first
  // row has locked set but unknown, which counts as unlocked, and since it was not locked before,
  // nothing is cleared. The last row is a real change from locked to unlocked.
  const Step steps[] = {
      {true, false, false, "Wrong PIN"},  // unknown: unlocked, nothing cleared
      {true, true, true, "Wrong PIN"},    // locks: the error stays
      {true, true, true, "Wrong PIN"},    // stays locked: the error stays
      {false, true, false, std::nullopt},
  };
  for (const auto& step : steps) {
    PhoneState state;
    state.locked = step.locked;
    state.lockKnown = step.lockKnown;
    controller->update(state, PhoneScreen(Kind::sharing), true);
    EXPECT_EQ(*model().locked, step.shownLocked);
    EXPECT_EQ(*model().unlockError, step.error);
  }
  // The updates leave the remembered flag alone, even the one that clears the error.
  EXPECT_TRUE(*model().remembered);
}

TEST_F(PhoneWindowControllerTest, StartsItselfIsTakenOnlyFromASupportedPhone) {
  PhoneState state;
  state.startsItself = true;
  // Both flags are needed: the first update claims self-starting without support and must not be
  // believed.
  state.supported = false;
  controller->update(state, PhoneScreen(Kind::unsupported), true);
  EXPECT_FALSE(*model().startsItself);
  state.supported = true;
  controller->update(state, PhoneScreen(Kind::ready), true);
  EXPECT_TRUE(*model().startsItself);
}

TEST_F(PhoneWindowControllerTest, TheLastEndingIsKeptUntilTheFeatureIsReadyOrSharing) {
  // The reason survives requesting, asking and connecting, so it can still be shown while a new
  // attempt is under way. Ready clears it, a new ending sets it, and sharing clears it again.
  const std::pair<PhoneScreen, std::optional<std::string>> steps[] = {
      {PhoneScreen::ended("denied"), "denied"},   {PhoneScreen(Kind::requesting), "denied"},
      {PhoneScreen(Kind::asking), "denied"},      {PhoneScreen(Kind::connecting), "denied"},
      {PhoneScreen(Kind::ready), std::nullopt},   {PhoneScreen::ended("stopped"), "stopped"},
      {PhoneScreen(Kind::sharing), std::nullopt},
  };
  for (const auto& [screen, ended] : steps) {
    controller->update(PhoneState{}, screen, true);
    EXPECT_EQ(*model().lastEnded, ended) << screen.title("x");
    EXPECT_EQ(*model().screen, screen);
  }
}

TEST_F(PhoneWindowControllerTest, OnlyALinkedShareKeepsThePictureAndOnlyALinkEndsRelinking) {
  struct Step {
    PhoneScreen screen;
    bool linked;
    bool hasVideo;
    bool relinking;
  };
  // The picture needs both sharing and a link: the second row has a link but no share, the third a
  // share but no link. Relinking depends on the link alone.
  const Step steps[] = {
      {PhoneScreen(Kind::sharing), true, true, false},
      {PhoneScreen(Kind::asking), true, false, false},
      {PhoneScreen(Kind::sharing), false, false, true},
  };
  for (const auto& step : steps) {
    // Both flags are forced on before each step, so a false afterwards can come from nothing but
    // this update.
    model().hasVideo = true;
    model().relinking = true;
    controller->update(PhoneState{}, step.screen, step.linked);
    EXPECT_EQ(*model().hasVideo, step.hasVideo);
    EXPECT_EQ(*model().relinking, step.relinking);
    EXPECT_EQ(*model().linked, step.linked);
  }
}

TEST_F(PhoneWindowControllerTest, ANewDescriptionAfterAPictureWaitsForTheShare) {
  firstPicture();
  // Taken as a copy, so it still holds the old shape after the view has changed.
  const PhoneShape shownBefore = view().shape();
  PhoneState state;
  state.display = display(1080, 2400);

  controller->update(state, PhoneScreen(Kind::ready), true);
  // While the phone is merely ready, the new description is not even reported as the geometry; it
  // is held back altogether.
  EXPECT_EQ(controller->geometry(), std::nullopt);
  EXPECT_EQ(view().shape(), shownBefore);

  // The same state again, now while sharing: this is what lets the description through to the view
  // and the target.
  controller->update(state, PhoneScreen(Kind::sharing), true);
  EXPECT_EQ(controller->geometry(), state.display);
  EXPECT_EQ(view().shape(), PhoneShape(*state.display));
  EXPECT_EQ(controller->target(), PhoneShape(*state.display));
}

TEST_F(PhoneWindowControllerTest, BeforeAnyPictureADescriptionShapesTheFrameAtOnce) {
  PhoneState state;
  state.display = display(1080, 2400);
  controller->update(state, PhoneScreen(Kind::requesting), true);
  // The clock is not advanced, so a window that has not been shown takes its frame without a
  // morph. The width is 560 * 1080 / 2400 = 252, and with 7 points of bezel on each side that
  // gives 266 × 574. Its centre is (553 + 133, 113 + 287) = (686, 400).
  EXPECT_EQ(view().shape(), PhoneShape(*state.display));
  // The placeholder's screen is 504 × 560 points; the new one keeps the long side: 252 × 560,
  // around the same centre.
  EXPECT_EQ(controller->window().geometry(), QRect(553, 113, 266, 574));
}

TEST_F(PhoneWindowControllerTest, AConfigurationAloneShapesTheFrameFromThePicture) {
  PhoneVideoConfig config;
  config.width = 2400;
  config.height = 1080;
  // With no description from the phone, the picture's width over its height, about 2.22, is all
  // there is to shape the frame.
  controller->setConfig(config);
  EXPECT_EQ(controller->config(), config);
  EXPECT_EQ(view().shape(), PhoneShape::fallback(2400.0 / 1080, false, false));
}

TEST_F(PhoneWindowControllerTest, TheFirstPictureShowsItAndHidesTheStatusCard) {
  // Makes overlays with a status card and no toolbar. The view is the card's parent and therefore
  // deletes it.
  view().setOverlayMaker([](PhoneFrameView& v) {
    return PhoneFrameView::Overlays{nullptr, new Card(&v), {}};
  });
  ASSERT_NE(view().status(), nullptr);
  // The card is up before there is a picture, so its being hidden later is a change the picture
  // caused.
  EXPECT_FALSE(view().status()->isHidden());
  firstPicture();
  EXPECT_TRUE(*model().hadVideo);
  EXPECT_TRUE(model().showingPicture());
  EXPECT_TRUE(view().status()->isHidden());

  // The link drops while sharing: the card is back, the window waits for the phone.
  controller->linkLost(true);
  // Losing the link takes the picture away but not the record that there was one: hasVideo goes
  // false while hadVideo stays true.
  EXPECT_TRUE(*model().relinking);
  EXPECT_FALSE(*model().linked);
  EXPECT_FALSE(*model().hasVideo);
  EXPECT_TRUE(*model().hadVideo);
  EXPECT_FALSE(view().status()->isHidden());
  controller->linkLost(false);
  EXPECT_FALSE(*model().relinking);
}

TEST_F(PhoneWindowControllerTest, LockChangesArePublished) {
  // The first argument comes out as unlocking, the second as the error and the third as
  // remembered. The second call ends the attempt, so unlocking must fall back while the error
  // appears.
  controller->lockChanged(true, std::nullopt, false, false, std::nullopt);
  EXPECT_TRUE(*model().unlocking);
  controller->lockChanged(false, "That PIN didn't work.", true, false, std::nullopt);
  EXPECT_FALSE(*model().unlocking);
  EXPECT_EQ(*model().unlockError, "That PIN didn't work.");
  EXPECT_TRUE(*model().remembered);
}

TEST_F(PhoneWindowControllerTest, PinningTwiceReturnsToTheNormalLevel) {
  controller->show(true);
  // Kept from before the first pin, to compare with the window's handle after each change.
  QWindow* handle = controller->window().windowHandle();
  ASSERT_NE(handle, nullptr);
  // On, off and on again: the same action both sets and removes the flag, and the third step shows
  // that removing it left nothing stuck.
  const bool steps[] = {true, false, true};
  for (bool pinned : steps) {
    view().actions().pin();
    EXPECT_EQ(*model().pinned, pinned);
    EXPECT_EQ(bool(handle->flags() & Qt::WindowStaysOnTopHint), pinned);
    EXPECT_EQ(controller->window().windowHandle(), handle);  // the same window, not a new one
  }
}

TEST_F(PhoneWindowControllerTest, ShowEnablesTheVideoAndComesForwardWithOrWithoutActivation) {
  EXPECT_NE(controller->windowNumber(), 0u);
  controller->show(false);
  run();
  // One request in all, so neither building the controller nor showing it asks for a second key
  // frame.
  EXPECT_EQ(keyRequests, 1);  // enabled: it restarts and asks for a key frame
  EXPECT_TRUE(controller->window().isVisible());
  EXPECT_TRUE(controller->window().testAttribute(Qt::WA_ShowWithoutActivating));
  // The frame view has the window's focus even though the window was not activated, so keys reach
  // it as soon as the window becomes active.
  EXPECT_EQ(controller->window().focusWidget(), &view());
  controller->show(true);
  // The attribute has to be cleared again, or a window once shown quietly could never come forward
  // as the active one.
  EXPECT_FALSE(controller->window().testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(PhoneWindowControllerTest, ClosingDisablesTheVideoAndDetachesThePictureQuietOrNot) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "user");
    closes = 0;
    // The new controller is made before the assignment lets go of the old one, and both use the
    // same video. In the second round that video was disabled by the close before, so show() has
    // to enable it anew.
    controller = PhoneWindowController::make(video, {}, environment());
    controller->onClose = [this] { ++closes; };
    controller->show(true);
    run();
    // Shows that the sink was attached, without which finding it null after the close would prove
    // nothing.
    ASSERT_NE(layer->sink, nullptr);
    // Both ways must hide the window, detach the sink and disable the video. They differ in one
    // point: closeQuietly does not call onClose.
    if (quiet) {
      controller->closeQuietly();
    } else {
      view().actions().close();
    }
    run();
    EXPECT_FALSE(controller->window().isVisible());
    EXPECT_EQ(closes, quiet ? 0 : 1);
    EXPECT_EQ(layer->sink, nullptr);
    // Disabled: a key frame no longer reaches the layer.
    PhoneVideoConfig config;
    config.width = 128;
    config.height = 128;
    config.parameterSets = test::annexBSets(clip().parameterSets);
    video->configure(config);
    // Counted after the configuration and before the key frame, so the comparison below is about
    // the frame alone.
    const std::size_t samples = layer->samples.size();
    keyFrame();
    run();
    EXPECT_EQ(layer->samples.size(), samples);
  }
}

TEST_F(PhoneWindowControllerTest, ActionsReachTheirCallbacksWithTheirArgumentsUnchanged) {
  const PhoneFrameView::Actions& actions = view().actions();
  actions.askAgain();
  actions.stop();
  actions.forgetUnlock();
  actions.unlock(std::nullopt, false);
  // The space inside the secret must come through: nothing trims or reformats it on the way. A
  // missing secret likewise stays missing and does not turn into an empty string.
  actions.unlock(std::string("12 34"), true);
  EXPECT_EQ(askAgains, 1);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(forgets, 1);
  ASSERT_EQ(unlocks.size(), 2u);
  EXPECT_EQ(unlocks[0], (std::pair<std::optional<std::string>, bool>(std::nullopt, false)));
  EXPECT_EQ(unlocks[1], (std::pair<std::optional<std::string>, bool>("12 34", true)));

  // The view sends through the control's closure; the controller itself sent nothing.
  EXPECT_TRUE(sent.empty());
  // Calls the closure that the view was given, which must lead to the send function passed to
  // make().
  view().send()(MsgType::phoneNav, Bytes{2});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, MsgType::phoneNav);

  // Unset callbacks are skipped.
  controller->onStop = nullptr;
  // The action was obtained before the callback was cleared, so it has to look the callback up
  // when it runs, not when it was built.
  actions.stop();
  EXPECT_EQ(stops, 1);
}

TEST_F(PhoneWindowControllerTest, FitReturnsToTheDefaultSize) {
  // Centre (450, 366.5). The fitted 532 × 588 around it would start at (184, 72.5), and the top is
  // rounded to 73.
  controller->window().setGeometry(300, 200, 300, 333);
  view().actions().fit();
  // Animated: the window grows over the morph's time and ends exactly on the fitted frame.
  EXPECT_TRUE(controller->morphRunning());
  EXPECT_TRUE(view().morphing());
  // Partway through the morph, so the width must be strictly between the starting 300 and the
  // final 532. The next 200 ms bring the total to 370, by which time it is over.
  main->advance(std::chrono::milliseconds(170));
  const QRect halfway = controller->window().geometry();
  EXPECT_GT(halfway.width(), 300);
  EXPECT_LT(halfway.width(), 532);
  main->advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(controller->morphRunning());
  EXPECT_FALSE(view().morphing());
  // Around the same centre, (450, 366.5).
  EXPECT_EQ(controller->window().geometry(), QRect(184, 73, 532, 588));
}

TEST_F(PhoneWindowControllerTest, NothingFiresOnceTheControllerIsGone) {
  // A copy and not a reference, because the view that owns the actions goes away with the
  // controller and they are called after that.
  const PhoneFrameView::Actions actions = view().actions();
  PhoneState state;
  controller->update(state, PhoneScreen(Kind::sharing), true);
  controller->show(false);
  // Gives the video a stream it could decode, so the key frame sent later could set off the
  // first-frame callback.
  video->configure([] {
    PhoneVideoConfig config;
    config.width = 128;
    config.height = 128;
    config.parameterSets = test::annexBSets(clip().parameterSets);
    return config;
  }());
  // Lets go of the controller while the video and the copied actions live on. Both may outlast it
  // and have to notice that it is gone.
  controller.reset();
  // The first-frame callback the video still holds, and every action, do nothing.
  keyFrame();
  run();
  actions.close();
  actions.fit();
  actions.pin();
  actions.askAgain();
  actions.stop();
  actions.unlock(std::nullopt, true);
  actions.forgetUnlock();
  // The counters only go up, so a sum of zero means that none of them moved.
  EXPECT_EQ(askAgains + stops + forgets + closes, 0);
  EXPECT_TRUE(unlocks.empty());
}

// A configuration with a size and no parameter sets: enough to shape a frame, not to decode one.
PhoneVideoConfig pictureOf(int width, int height) {
  PhoneVideoConfig config;
  config.width = width;
  config.height = height;
  return config;
}

TEST_F(PhoneWindowControllerTest, DisagreementsWaitOnceThenFallBackToThePicture) {
  PhoneState state;
  state.display = display(1080, 2400);
  controller->update(state, PhoneScreen(Kind::requesting), true);
  const PhoneShape described(*state.display);
  ASSERT_EQ(controller->target(), described);

  // The phone described portrait and the picture is landscape. The wait starts here and ends
  // between 590 and 610 ms later, since the target is unchanged at the first and replaced at the
  // second. Had the repeat at 400 ms restarted it, the target would still be the described one at
  // 610.
  controller->setConfig(pictureOf(2400, 1080));
  main->advance(std::chrono::milliseconds(400));
  controller->setConfig(pictureOf(2400, 1080));  // the wait is not restarted
  main->advance(std::chrono::milliseconds(190));
  EXPECT_EQ(controller->target(), described);
  main->advance(std::chrono::milliseconds(20));
  EXPECT_EQ(controller->target(), PhoneShape::fallback(2400.0 / 1080, false, false));
}

TEST_F(PhoneWindowControllerTest, AnAgreeingReshapeCancelsTheWait) {
  PhoneState state;
  state.display = display(1080, 2400);
  controller->update(state, PhoneScreen(Kind::requesting), true);
  controller->setConfig(pictureOf(2400, 1080));
  // About halfway into the wait, the phone describes the turned display, which now agrees with the
  // picture.
  main->advance(std::chrono::milliseconds(300));
  state.display = display(2400, 1080);
  controller->update(state, PhoneScreen(Kind::requesting), true);
  const PhoneShape agreed(*state.display);
  EXPECT_EQ(controller->target(), agreed);
  // Well past the time when the wait would have ended. A wait still pending would have replaced
  // the described shape with the one derived from the picture alone.
  main->advance(std::chrono::seconds(1));
  EXPECT_EQ(controller->target(), agreed);
}

TEST_F(PhoneWindowControllerTest, AnEqualShapeChangesNothing) {
  controller->setConfig(pictureOf(1080, 2400));
  // Above the shape's least size, which is 160 wide.
  controller->window().setGeometry(50, 60, 200, 450);
  // The same configuration again must not bring back the default size or centre: the frame set by
  // hand stays to the point.
  controller->setConfig(pictureOf(1080, 2400));
  EXPECT_EQ(controller->window().geometry(), QRect(50, 60, 200, 450));
}

// The least size follows the shape: 160 across, the shape's share of it along, so that no size
// a window manager gives in that shape is under 160 either way. A window given less all the
// same lays its frame out at the least size, cut, rather than squeezed.
TEST_F(PhoneWindowControllerTest, TheLeastSizeFollowsTheShape) {
  struct Case {
    int width, height;
  };
  // Portrait, landscape, square and portrait again, on one window. The least size has to follow in
  // both directions, so a minimum left over from a wider shape would show up in the last round.
  for (const Case c : {Case{1080, 2400}, Case{780, 360}, Case{1000, 1000}, Case{1080, 2400}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    controller->setConfig(pictureOf(c.width, c.height));
    PhoneWindow& window = controller->window();
    const QSize least = window.minimumSize();
    EXPECT_EQ(std::min(least.width(), least.height()), PhoneWindow::kMinimumSide);
    // Measured on the window's current frame, bezel included, so the least size is compared with
    // the shape that is really shown.
    const double shape = double(window.width()) / window.height();
    EXPECT_NEAR(double(least.width()) / least.height(), shape, 0.01);
    EXPECT_EQ(least.width() >= least.height(), c.width >= c.height);
    // Any size of the shape at least this wide is at least 160 high.
    EXPECT_GE(std::lround(least.width() / shape), PhoneWindow::kMinimumSide);
  }

  controller->setConfig(pictureOf(780, 360));
  controller->show(false);
  QCoreApplication::processEvents();
  ASSERT_TRUE(controller->window().windowHandle());
  // Resizes the window handle directly, as a window manager might, because going through the
  // widget would apply its minimum size.
  controller->window().windowHandle()->resize(160, 76);
  QCoreApplication::processEvents();
  // Checks the premise first: if the window had not really become 160 × 76, the next line would
  // say nothing about cutting.
  EXPECT_EQ(controller->window().size(), QSize(160, 76)) << "the window was not given less";
  EXPECT_EQ(controller->frameView().size(), controller->window().minimumSize());
}

TEST_F(PhoneWindowControllerTest, AShapeChangeOfAShownWindowMorphsAndPortraitTurnsLandscape) {
  controller->setConfig(pictureOf(1000, 2000));
  // Shown before the shape changes, as this is what makes the change a morph and not an immediate
  // jump.
  controller->show(false);
  const QRect portrait = controller->window().geometry();
  controller->setConfig(pictureOf(2000, 1000));
  EXPECT_TRUE(controller->morphRunning());
  // Longer than the morph takes, so the frame read below is the final one.
  main->advance(std::chrono::milliseconds(400));
  EXPECT_FALSE(controller->morphRunning());
  const QRect landscape = controller->window().geometry();
  // The screen's long side stays: the window's sides swap, up to whole points.
  EXPECT_NEAR(landscape.width(), portrait.height(), 1);
  EXPECT_NEAR(landscape.height(), portrait.width(), 1);
  EXPECT_NEAR(landscape.center().x(), portrait.center().x(), 1);
}

TEST_F(PhoneWindowControllerTest, FitStaysInsideTheMonitorTheWindowIsOn) {
  // The centre is at x = 1600, on the second monitor, which ends at 1800. A frame 532 wide, as
  // fitted on the first monitor, would reach 1866 around that centre, so keeping the centre alone
  // does not keep it inside.
  controller->window().setGeometry(1500, 100, 200, 222);
  view().actions().fit();
  main->advance(std::chrono::milliseconds(400));
  const QRect frame = controller->window().geometry();
  EXPECT_TRUE(QRect(1000, 0, 800, 600).contains(frame))
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
}

TEST_F(PhoneWindowControllerTest, MovesAreStoredAtMostEveryHalfSecond) {
  // As the window system reports a move the user made.
  auto moveTo = [this](int x) {
    // Read before the move, because the event has to carry the position the window came from.
    const QPoint old = controller->window().pos();
    controller->window().move(x, 100);
    QMoveEvent event(QPoint(x, 100), old);
    QApplication::sendEvent(&controller->window(), &event);
  };
  controller->show(false);
  QCoreApplication::processEvents();
  // Lets the showing settle and any storing interval it began run out. The list is then cleared,
  // so the first move below is not held back.
  main->advance(std::chrono::seconds(1));
  stored.clear();
  moveTo(100);
  ASSERT_EQ(stored.size(), 2u);  // short side and centre at once
  EXPECT_EQ(stored[0].first, "phoneWindow.short");
  EXPECT_EQ(stored[1].first, "phoneWindow.center");
  stored.clear();
  // The two moves fall 100 ms after the first write, inside the half second, so neither is stored
  // at once.
  main->advance(std::chrono::milliseconds(100));
  moveTo(120);
  moveTo(140);
  EXPECT_TRUE(stored.empty());
  // Now 500 ms after the first write. Both moves come out as a single pair of writes, and the
  // centre is that of the last one, at x = 140.
  main->advance(std::chrono::milliseconds(400));
  ASSERT_EQ(stored.size(), 2u);
  const QRect frame = controller->window().geometry();
  // Dividing by 2.0 keeps the half point of a frame with an odd width or height.
  EXPECT_EQ(stored[1].second,
            JsonValue::array({frame.x() + frame.width() / 2.0, frame.y() + frame.height() / 2.0}));
}

TEST_F(PhoneWindowControllerTest, AFrameThatNoLongerFitsIsFittedWhenShownAndNotStored) {
  // As a screen that shrank or a scale that grew leaves it: larger than the 1000 x 800 area and
  // past its top and left edges.
  const QRect made = controller->window().geometry();
  controller->window().setGeometry(-300, -200, 1400, 1300);
  controller->show(false);
  QCoreApplication::processEvents();
  run();
  // Longer than the half second for which storing can be held back, so a late write would be in
  // the list by the end.
  main->advance(std::chrono::seconds(1));
  const QRect frame = controller->window().geometry();
  EXPECT_TRUE(QRect(0, 0, 1000, 800).contains(frame))
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  // In the shape shown.
  EXPECT_NEAR(double(frame.width()) / frame.height(), double(made.width()) / made.height(), 0.02);
  EXPECT_FALSE(controller->morphRunning());
  // The user chose no frame.
  EXPECT_TRUE(stored.empty());
}

TEST_F(PhoneWindowControllerTest, ClosingDuringAMorphStoresNothing) {
  controller->show(false);
  run();
  stored.clear();
  // Fit starts a morph, so the window is on its way between two frames when it is closed.
  view().actions().fit();
  ASSERT_TRUE(controller->morphRunning());
  controller->window().close();
  // Closing has to end the morph itself. The second that follows would otherwise let it go on
  // resizing a closed window and store a frame from the middle of the way.
  EXPECT_FALSE(controller->morphRunning());
  main->advance(std::chrono::seconds(1));
  EXPECT_TRUE(stored.empty());
}

// Windows for one tall phone opened one after another over one user-defaults file, as the phone
// control opens them: each starts from what the one before stored when it closed.
class PhoneWindowReopenTest : public ::testing::Test {
 protected:
  // Used both as the primary area and as the area at any point, so no window here changes monitor.
  static constexpr Rect kArea{0, 0, 1000, 800};

  // A phone that describes its display, with its density, has a known physical size.
  std::shared_ptr<PhoneWindowController> open(bool described) {
    PhoneWindowController::Environment environment;
    environment.main = main.get();
    // The controller reads its starting frame from here, and its writes go back to the same object
    // through store.
    environment.defaults = defaults;
    environment.primaryArea = [] { return std::optional<Rect>(kArea); };
    environment.areaAt = [](Point) { return std::optional<Rect>(kArea); };
    environment.store = [this](const std::string& key, JsonValue value) {
      // Looks defaults up when a write happens. A test must therefore let go of one controller
      // before it puts another file in place, or the old window would write into the new file.
      defaults->set(key, std::move(value));
    };
    auto controller = PhoneWindowController::make(video, {}, environment);
    if (described) {
      PhoneState state;
      state.display = display(1080, 2400);
      // At 420 pixels to the inch, the 1080 across are about 2.57 inches, or 65 mm. Without
      // densities the physical size stays unknown.
      state.display->xdpi = state.display->ydpi = 420;
      controller->update(state, PhoneScreen(Kind::requesting), true);
    }
    // The picture has the same size as the description, so no wait for a disagreement starts.
    controller->setConfig(pictureOf(1080, 2400));
    controller->show(false);
    QCoreApplication::processEvents();
    main->runUntilIdle();
    return controller;
  }
  static QSize close(PhoneWindowController& controller) {
    // Read before the close, so that it is the size of the window while it was still open.
    const QSize size = controller.window().size();
    controller.window().close();
    return size;
  }

  test::TempFolder folder;
  // Declared after the folder, since its path is made from it.
  std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
  std::shared_ptr<test::ManualQueue> main = std::make_shared<test::ManualQueue>();
  // One queue serves as both the main and the video executor, which is enough as no frames are
  // sent here.
  std::shared_ptr<PhoneVideo> video =
      PhoneVideo::make(main, main, std::make_shared<test::FakePhoneVideoLayer>());
};

TEST_F(PhoneWindowReopenTest, ATallPhoneReopensAtTheSizeItWasClosedAt) {
  // The frame is set by the window manager (a resize the user made), by "Fit", or left as the
  // first window came.
  enum class Before { nothing, resize, fit };
  struct Case {
    Before before;
    bool described;
  };
  const Case cases[] = {{Before::nothing, false},
                        {Before::resize, false},
                        {Before::fit, false},
                        {Before::resize, true},
                        {Before::fit, true}};
  int made = 0;
  for (const auto& [before, described] : cases) {
    SCOPED_TRACE(::testing::Message() << "before " << int(before) << ", described " << described);
    // A new file for each case, so the first window of a case starts without a stored frame.
    defaults = std::make_shared<UserDefaults>(folder / ("defaults" + std::to_string(++made)));
    auto first = open(described);
    ASSERT_EQ(first->target().aspect, 1080.0 / 2400);
    ASSERT_EQ(first->target().shortSideMM.has_value(), described);
    if (before == Before::resize) {
      const QRect frame = first->window().geometry();
      // Asks the sizing code for a frame of the right shape with a short side of 320, then cuts it
      // to whole points, as window sizes are.
      const Size size = PhoneWindowSizing::size(first->target(), 320, kArea);
      first->window().setGeometry(frame.x(), frame.y(), int(size.width), int(size.height));
      QCoreApplication::processEvents();
      // Uses the controller's own constant, so the resize counts as finished before the window is
      // closed, even if the delay is changed.
      main->advance(PhoneWindowController::kResizeQuiet);
    } else if (before == Before::fit) {
      const QRect frame = first->window().geometry();
      // Halves the frame first, so that fitting has something to undo.
      first->window().setGeometry(frame.x(), frame.y(), frame.width() / 2, frame.height() / 2);
      QCoreApplication::processEvents();
      first->frameView().actions().fit();
      main->advance(std::chrono::milliseconds(400));
      ASSERT_FALSE(first->morphRunning());
    }
    const QSize closed = close(*first);
    // The first controller has to be gone before the next one opens over the same video and
    // defaults.
    first.reset();
    // Each round is compared with the size at the first close, not with the round before. A point
    // lost per reopening would pass once and fail in the second round.
    for (int round = 1; round <= 6; ++round) {
      SCOPED_TRACE(round);
      auto again = open(described);
      const QSize size = again->window().size();
      EXPECT_NEAR(size.width(), closed.width(), 1);
      EXPECT_NEAR(size.height(), closed.height(), 1);
      close(*again);
    }
  }
}

// x, y, width and height each within `slack` points.
::testing::AssertionResult framesNear(const QRect& actual, const QRect& expected, int slack = 1) {
  // Carries both frames in the failure message, so EXPECT_TRUE prints them, while the loops below
  // also use the result as a plain condition to stop.
  if (std::abs(actual.x() - expected.x()) <= slack &&
      std::abs(actual.y() - expected.y()) <= slack &&
      std::abs(actual.width() - expected.width()) <= slack &&
      std::abs(actual.height() - expected.height()) <= slack) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << actual.x() << "," << actual.y() << " " << actual.width() << "x" << actual.height()
         << ", expected " << expected.x() << "," << expected.y() << " " << expected.width() << "x"
         << expected.height();
}

TEST_F(PhoneWindowReopenTest, TenReopeningsKeepThePlaceAndSizeAWindowWasClosedAt) {
  // Short sides that give windows of odd and even widths and heights, at a place of the user's.
  int made = 0;
  for (const bool described : {false, true}) {
    for (const double shortSide : {301.0, 302.0, 303.0, 304.0}) {
      SCOPED_TRACE(::testing::Message() << "described " << described << ", short " << shortSide);
      // The counter runs on over both loops, so each of the eight combinations has a file of its
      // own.
      defaults = std::make_shared<UserDefaults>(folder / ("walk" + std::to_string(++made)));
      auto first = open(described);
      const Size size = PhoneWindowSizing::size(first->target(), shortSide, kArea);
      first->window().setGeometry(327, 31, int(size.width), int(size.height));
      QCoreApplication::processEvents();
      main->advance(PhoneWindowController::kResizeQuiet);
      // Read back from the window instead of taken from the numbers passed in, since this is the
      // frame that is stored and that reopening has to match.
      const QRect closed = first->window().geometry();
      close(*first);
      first.reset();
      for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        auto again = open(described);
        const QRect frame = again->window().geometry();
        EXPECT_TRUE(framesNear(frame, closed));
        close(*again);
        // Stops at the first bad round, as the rounds after it start from a frame that is already
        // wrong and would repeat the failure.
        if (!framesNear(frame, closed)) break;
      }
    }
  }
}

TEST_F(PhoneWindowReopenTest, TurningThePhoneToAndFroKeepsThePlaceAndSize) {
  int made = 0;
  for (const double shortSide : {302.0, 303.0, 305.0}) {
    SCOPED_TRACE(::testing::Message() << "short " << shortSide);
    defaults = std::make_shared<UserDefaults>(folder / ("turn" + std::to_string(++made)));
    // Opened without a description, so the picture alone decides the shape and a turn takes effect
    // without the wait for a disagreement.
    auto controller = open(false);
    const Size size = PhoneWindowSizing::size(controller->target(), shortSide, kArea);
    controller->window().setGeometry(331, 41, int(size.width), int(size.height));
    QCoreApplication::processEvents();
    main->advance(PhoneWindowController::kResizeQuiet);
    // The frame that each turn back to portrait is held against, so rounding that adds up over the
    // ten turns is caught.
    const QRect portrait = controller->window().geometry();
    std::optional<QRect> landscape;
    for (int turn = 1; turn <= 10; ++turn) {
      SCOPED_TRACE(turn);
      controller->setConfig(pictureOf(2400, 1080));
      main->advance(std::chrono::milliseconds(400));
      ASSERT_FALSE(controller->morphRunning());
      const QRect turned = controller->window().geometry();
      // The first turn sets the landscape frame and is compared with itself. From the second turn
      // on, the comparison shows whether the window has drifted.
      if (!landscape) landscape = turned;
      EXPECT_TRUE(framesNear(turned, *landscape));
      controller->setConfig(pictureOf(1080, 2400));
      // The morph back must be over before the next turn begins, or that turn would start from a
      // frame in between.
      main->advance(std::chrono::milliseconds(400));
      ASSERT_FALSE(controller->morphRunning());
      const QRect back = controller->window().geometry();
      EXPECT_TRUE(framesNear(back, portrait));
      if (!framesNear(back, portrait)) break;
    }
    // Closed inside the loop, while defaults still points to this round's file.
    close(*controller);
  }
}

}  // namespace
}  // namespace tessaranth::ui
