/*
 * Adapts a ViewerSession to the calls the remote view makes, without keeping the session alive.
 * Each query or command locks the weak pointer for the length of its call and, when that fails,
 * answers with a fallback value or does nothing. Change notices run the other way: watch()
 * registers callbacks on the session's published members and stores one undo step per
 * registration, which the destructor runs.
 */
#include "viewerwindow/viewer_session_port.h"

#include <utility>

namespace tessaranth::ui {
namespace {

// The returned step captures the member pointer and the token but not the session, so it neither
// extends the session's life nor holds a reference that could dangle; the caller passes the
// session in again.
template <typename T>
std::function<void(ViewerSession&)> observe(ViewerSession& session,
                                            Published<T> ViewerSession::*member,
                                            std::function<void()> changed) {
  const auto token = (session.*member).observe([changed](const T&) { changed(); });
  return [member, token](ViewerSession& s) { (s.*member).unobserve(token); };
}

}  // namespace

ViewerSessionPort::ViewerSessionPort(const std::shared_ptr<ViewerSession>& session)
    : session_(session) {}

// The callbacks are registered with the session, which may outlast this port, so they are taken
// back here; with the session gone there is nothing to undo.
ViewerSessionPort::~ViewerSessionPort() {
  if (auto session = session_.lock()) {
    for (auto& unwatch : unwatch_) unwatch(*session);
  }
}

// A second call adds five more observations to the earlier ones instead of replacing them.
void ViewerSessionPort::watch(std::function<void()> layout, std::function<void()> cursor) {
  auto session = session_.lock();
  if (!session) return;
  unwatch_.push_back(observe(*session, &ViewerSession::videoSize, layout));
  unwatch_.push_back(observe(*session, &ViewerSession::cursor, cursor));
  unwatch_.push_back(observe(*session, &ViewerSession::cursorVisible, cursor));
  unwatch_.push_back(observe(*session, &ViewerSession::system, cursor));
  unwatch_.push_back(observe(*session, &ViewerSession::state, cursor));
}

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

// A record offered while the link is not online is dropped, not queued.
void ViewerSessionPort::send(MsgType type, Bytes payload) {
  if (auto session = session_.lock(); session && session->state->isOnline()) {
    session->link().send(type, std::move(payload));
  }
}

ScreenSize ViewerSessionPort::videoSize() const {
  auto session = session_.lock();
  return session ? session->videoSize.get() : ScreenSize{};
}

void ViewerSessionPort::setPictureSink(std::shared_ptr<PictureSink> sink) {
  if (auto session = session_.lock(); session && session->video()) {
    session->video()->setSink(std::move(sink));
  }
}

void ViewerSessionPort::pictureResized() {
  if (auto session = session_.lock(); session && session->video()) session->video()->sinkResized();
}

bool ViewerSessionPort::hostIsLinux() const {
  auto session = session_.lock();
  return session && session->system->os == HostSystem::OS::linux;
}

bool ViewerSessionPort::cursorVisible() const {
  auto session = session_.lock();
  return session && session->cursorVisible.get();
}

std::optional<CursorShape> ViewerSessionPort::cursor() const {
  auto session = session_.lock();
  return session ? session->cursor.get() : std::nullopt;
}

// A session that is gone counts as refusing.
bool ViewerSessionPort::refusesFiles() {
  auto session = session_.lock();
  return !session || session->refusesFiles();
}

void ViewerSessionPort::sendFiles(const std::vector<std::filesystem::path>& files) {
  if (auto session = session_.lock()) session->sendFiles(files);
}

}  // namespace tessaranth::ui
