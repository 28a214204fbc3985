#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <memory>
#include <utility>
#include <vector>

#include "support/manual_queue.h"
#include "viewerwindow/remote_view.h"

namespace tessaranth::ui::testing {

using Record = std::pair<MsgType, Bytes>;
using Records = std::vector<Record>;

// The remote view's session as a test sets it: what the view reads, and what it sent.
struct RecordingViewSession final : RemoteViewSession {
  bool isOnline = true;
  bool isRelayed = false;
  HostCaps hostCaps;
  ScreenSize video;
  bool linuxHost = true;
  bool visibleCursor = true;
  std::optional<CursorShape> shape;
  bool refuses = false;

  Records sent;
  std::shared_ptr<PictureSink> sink;
  int resized = 0;
  std::vector<std::vector<std::filesystem::path>> dropped;

  bool online() const override { return isOnline; }
  bool relayed() const override { return isRelayed; }
  HostCaps caps() const override { return hostCaps; }
  void send(MsgType type, Bytes payload) override { sent.emplace_back(type, std::move(payload)); }
  ScreenSize videoSize() const override { return video; }
  void setPictureSink(std::shared_ptr<PictureSink> s) override { sink = std::move(s); }
  void pictureResized() override { ++resized; }
  bool hostIsLinux() const override { return linuxHost; }
  bool cursorVisible() const override { return visibleCursor; }
  std::optional<CursorShape> cursor() const override { return shape; }
  bool refusesFiles() override { return refuses; }
  void sendFiles(const std::vector<std::filesystem::path>& files) override {
    dropped.push_back(files);
  }
};

// A remote view of `width` × `height` over a recording session, on a manual main queue.
struct RemoteViewRig {
  explicit RemoteViewRig(int width = 1600, int height = 1000)
      : session(std::make_shared<RecordingViewSession>()),
        view(std::make_unique<RemoteView>(session, main)) {
    resize(width, height);
  }

  // A hidden widget gets its resize event only when shown: lay out at once, as a shown one does.
  void resize(int width, int height) {
    view->resize(width, height);
    view->updateLayout();
  }

  void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button,
             Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &event);
  }
  void moveTo(QPointF at) { mouse(QEvent::MouseMove, at, Qt::NoButton); }
  // A key as X delivers it: its keycode, whether X repeats it and the X state before it.
  void key(bool press, int xKeycode, unsigned xState = 0, bool repeat = false) {
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, 0, Qt::NoModifier,
                    static_cast<quint32>(xKeycode), 0, xState, QString(), repeat);
    QApplication::sendEvent(view.get(), &event);
  }

  test::ManualQueue main;
  std::shared_ptr<RecordingViewSession> session;
  std::unique_ptr<RemoteView> view;
};

}  // namespace tessaranth::ui::testing
