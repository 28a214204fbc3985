#pragma once

#include <QApplication>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard_grab.h"
#include "support/viewer_session_rig.h"
#include "viewerwindow/remote_view.h"
#include "viewerwindow/shortcut_tap.h"
#include "viewerwindow/viewer_content_view.h"
#include "viewerwindow/viewer_frames.h"
#include "viewerwindow/viewer_window.h"
#include "viewerwindow/viewer_window_controller.h"

namespace tessaranth::ui::testing {

// A keyboard grab that answers what the test says and counts what it was asked.
struct ScriptedGrab final : KeyboardGrab {
  Result answer = Result::success;
  int grabs = 0;
  int ungrabs = 0;
  bool held = false;
  Result grab(std::uint32_t) override {
    ++grabs;
    held = answer == Result::success;
    return answer;
  }
  void ungrab() override {
    ++ungrabs;
    held = false;
  }
};

// One viewer window over a session in virtual time, offscreen: the session rig, a shortcut tap
// over a scripted grab (or the given tap), and screens the test sets.
struct ViewerWindowRig {
  struct Options {
    test::ViewerSessionRig::Options session;
    bool home = false;
    bool remember = true;
    std::optional<Rect> primary = Rect{0, 0, 1440, 900};
    std::vector<Rect> screens = {Rect{0, 0, 1440, 900}};
    std::optional<std::string> fps;
    bool wayland = false;
    ShortcutTap* tap = nullptr;  // none: one over `grab`
    // A frame remembered in the user defaults before the window is made.
    std::optional<JsonValue> rememberedFrame;
  };

  ViewerWindowRig() : ViewerWindowRig(Options{}) {}
  explicit ViewerWindowRig(Options options) : session(options.session) {
    if (options.rememberedFrame) {
      session.defaults->set(ViewerFrames::memoryKey(test::ViewerSessionRig::kHostId),
                            *options.rememberedFrame);
    }
    auto owned = std::make_unique<ScriptedGrab>();
    grab = owned.get();
    ownTap = std::make_unique<ShortcutTap>(std::move(owned));
    ViewerWindowController::Environment environment;
    environment.main = session.main.get();
    if (options.remember) environment.defaults = session.defaults;
    environment.home = options.home;
    environment.tap = options.tap ? options.tap : ownTap.get();
    environment.wayland = options.wayland;
    environment.fpsSetting = options.fps;
    environment.primaryArea = [primary = options.primary] { return primary; };
    environment.screens = [screens = options.screens] { return screens; };
    environment.pairAgain = [this] { ++pairAgainAsked; };
    controller = ViewerWindowController::make(session.session, std::move(environment));
    controller->onClose = [this](ViewerWindowController&) { ++closes; };
    session.run();
  }
  ~ViewerWindowRig() {
    controller.reset();
    session.run();
  }

  ViewerWindow& window() { return controller->window(); }
  ViewerSession& viewer() { return *session.session; }

  // Shows the window and makes it the active one.
  void showActive() {
    controller->show(true);
    activate();
  }
  void activate() {
    window().activateWindow();
    QApplication::setActiveWindow(&window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    session.run();
  }
  void deactivate() {
    other = std::make_unique<QWidget>();
    other->show();
    other->activateWindow();
    QApplication::setActiveWindow(other.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
    session.run();
  }
  std::optional<std::string> notice() { return viewer().notice.get(); }

  test::ViewerSessionRig session;
  ScriptedGrab* grab = nullptr;
  std::unique_ptr<ShortcutTap> ownTap;
  std::shared_ptr<ViewerWindowController> controller;
  std::unique_ptr<QWidget> other;
  int closes = 0;
  int pairAgainAsked = 0;
};

}  // namespace tessaranth::ui::testing
