#include "viewerwindow/viewer_session_port.h"

#include <utility>

namespace tessaranth::ui {

ViewerSessionPort::ViewerSessionPort(std::weak_ptr<ViewerSession> session)
    : session_(std::move(session)) {}

bool ViewerSessionPort::online() const {
  auto session = session_.lock();
  return session && session->state->isOnline();
}

bool ViewerSessionPort::relayed() const {
  auto session = session_.lock();
  return session && session->relayed.get();
}

HostCaps ViewerSessionPort::caps() const {
  auto session = session_.lock();
  return session ? session->caps() : HostCaps{};
}

void ViewerSessionPort::send(MsgType type, Bytes payload) {
  auto session = session_.lock();
  if (session && session->state->isOnline()) session->link().send(type, std::move(payload));
}

ScreenSize ViewerSessionPort::videoSize() const {
  auto session = session_.lock();
  return session ? session->videoSize.get() : ScreenSize{};
}

void ViewerSessionPort::setPictureSink(std::shared_ptr<PictureSink> sink) {
  if (auto session = session_.lock()) session->video()->setSink(std::move(sink));
}

void ViewerSessionPort::pictureResized() {
  if (auto session = session_.lock()) session->video()->sinkResized();
}

bool ViewerSessionPort::hostIsLinux() const {
  auto session = session_.lock();
  return session && session->system->isLinux();
}

bool ViewerSessionPort::cursorVisible() const {
  auto session = session_.lock();
  return !session || session->cursorVisible.get();
}

std::optional<CursorShape> ViewerSessionPort::cursor() const {
  auto session = session_.lock();
  return session ? session->cursor.get() : std::nullopt;
}

bool ViewerSessionPort::refusesFiles() {
  auto session = session_.lock();
  return !session || session->refusesFiles();
}

void ViewerSessionPort::sendFiles(const std::vector<std::filesystem::path>& files) {
  if (auto session = session_.lock()) session->sendFiles(files);
}

}  // namespace tessaranth::ui
