#pragma once

#include <cstddef>
#include <map>
#include <memory>

#include "base/executor.h"
#include "viewer/viewer_session.h"
#include "wire/paced_log.h"

namespace tessaranth::ui {

// The bound of the viewer debug pipe's "send": at most the file centre's
// FileCenter::kMaxWaitingUnlinked files wait for a host, so a script cannot pile them up without
// end. The session's published transfer list comes back from the centre's queue after the lines
// that queued its files, so a burst of lines would each read the same old list: the files the
// interpreter handed over count too until the list that shows them has reached the main queue,
// which a mark sent through the centre's queue after them tells. Files not queued are told at
// once, one line per refused "send", paced as the other lines a peer or a script sets going
// (PacedLog): a script that keeps sending into a full queue still reads why.
//
// Main queue only; the marks hold the bound and the main queue weakly.
class ViewerDebugSendBound : public std::enable_shared_from_this<ViewerDebugSendBound> {
 public:
  explicit ViewerDebugSendBound(std::shared_ptr<Executor> main);
  ~ViewerDebugSendBound();
  ViewerDebugSendBound(const ViewerDebugSendBound&) = delete;
  ViewerDebugSendBound& operator=(const ViewerDebugSendBound&) = delete;

  // How many of `wanted` files may be queued for `session` now; the others are refused with a
  // line.
  std::size_t admit(ViewerSession& session, std::size_t wanted);
  // `count` files were just handed to the session's send.
  void handedOver(ViewerSession& session, std::size_t count);

 private:
  void arrived(const std::weak_ptr<ViewerSession>& session, std::size_t count);

  const std::shared_ptr<Executor> main_;
  // Per session: files handed over that its published list may not show yet.
  std::map<std::weak_ptr<ViewerSession>, std::size_t, std::owner_less<>> unseen_;
  PacedLog refusals_{*main_, 1};
};

}  // namespace tessaranth::ui
