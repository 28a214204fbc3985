#pragma once

#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "diagnosticsui/viewer_debug.h"
#include "support/logged_lines.h"
#include "support/viewer_session_rig.h"
#include "viewerwindow/remote_view.h"
#include "viewerwindow/remote_view_rig.h"

namespace tessaranth::ui::testing {

// The log lines the tests read reach standard error only when verbose, set before anything logs.
[[maybe_unused]] inline const bool kVerboseLog = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

// The debug commands over one remote view of 1600 × 1000 (the picture fills it until video
// comes) in a window of its own, over a recording session, in the virtual time of a viewer
// session rig, whose session is the target's. Records are what the view sent.
struct ViewerDebugRig {
  struct Window {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    RemoteView* view = nullptr;
  };

  ViewerDebugRig()
      : recording(std::make_shared<RecordingViewSession>()), window(std::make_shared<Window>()) {
    window->view = new RemoteView(recording, *session.main, window->window.get());
    window->window->resize(1600, 1000);
    window->view->resize(1600, 1000);
    window->view->updateLayout();
    window->view->onEscape = [this] { ++escapes; };
    debug = std::make_unique<ViewerDebug>(
        std::weak_ptr<ViewerController>(), session.main,
        [this]() -> std::optional<ViewerDebug::Target> {
          if (!window) return std::nullopt;
          return ViewerDebug::Target{
              window, window->window.get(), window->view, session.session, {}};
        });
  }

  RemoteView& view() { return *window->view; }
  // Runs one line with the queues run after it; what it logged with `prefix`.
  std::vector<std::string> run(const std::string& line, std::string_view prefix = "viewer debug") {
    return test::loggedLines(
        [&] {
          debug->run(line);
          session.run();
        },
        prefix);
  }
  // The records sent so far, forgotten.
  Records take() { return std::exchange(recording->sent, {}); }

  test::ViewerSessionRig session;
  std::shared_ptr<RecordingViewSession> recording;
  std::shared_ptr<Window> window;
  std::unique_ptr<ViewerDebug> debug;
  int escapes = 0;
};

// Records as the tests expect them.
inline Record moveRecord(double x, double y) {
  return {MsgType::mouseAbs, ViewerMsg::mouseAbs(static_cast<float>(x), static_cast<float>(y))};
}
inline Record buttonRecord(std::uint8_t number, bool down, int clicks) {
  return {MsgType::mouseButton, ViewerMsg::button(number, down, clicks)};
}
inline Record keyRecord(std::uint16_t code, KeyState state, std::uint32_t flags) {
  return {MsgType::key, ViewerMsg::key(code, state, flags)};
}
inline Records ofType(const Records& records, MsgType type) {
  Records out;
  for (const auto& record : records) {
    if (record.first == type) out.push_back(record);
  }
  return out;
}

}  // namespace tessaranth::ui::testing
