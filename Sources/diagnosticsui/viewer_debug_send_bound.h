#pragma once

#include <cstddef>
#include <map>
#include <memory>

#include "base/clock.h"
#include "base/executor.h"
#include "base/timer_handle.h"
#include "viewer/viewer_session.h"

namespace tessaranth::ui {

// The bound of the viewer debug pipe's "send": at most the file centre's
// FileCenter::kMaxWaitingUnlinked files wait for a host, so a script cannot pile them up without
// end. The session's published transfer list comes back from the centre's queue after the lines
// that queued its files, so a burst of lines would each read the same old list: the files the
// interpreter handed over count too until the list that shows them has reached the main queue,
// which a mark sent through the centre's queue after them tells. Files not queued are told in one
// line per run of refusals (refusals less than kRun apart), when the run ends.
//
// Main queue only; the marks hold the bound and the main queue weakly.
class ViewerDebugSendBound : public std::enable_shared_from_this<ViewerDebugSendBound> {
 public:
  static constexpr Duration kRun = std::chrono::seconds(1);

  explicit ViewerDebugSendBound(std::shared_ptr<Executor> main);
  ~ViewerDebugSendBound();
  ViewerDebugSendBound(const ViewerDebugSendBound&) = delete;
  ViewerDebugSendBound& operator=(const ViewerDebugSendBound&) = delete;

  // How many of `wanted` files may be queued for `session` now; the others join the run of
  // refusals.
  std::size_t admit(ViewerSession& session, std::size_t wanted);
  // `count` files were just handed to the session's send.
  void handedOver(ViewerSession& session, std::size_t count);

 private:
  void refused(std::size_t count, std::size_t waiting);
  // Logs the run of refusals, if there is one, and ends it.
  void tell();
  void arrived(const std::weak_ptr<ViewerSession>& session, std::size_t count);

  const std::shared_ptr<Executor> main_;
  // Per session: files handed over that its published list may not show yet.
  std::map<std::weak_ptr<ViewerSession>, std::size_t, std::owner_less<>> unseen_;
  std::size_t runRefused_ = 0;
  std::size_t runWaiting_ = 0;
  ScopedTimer runEnd_;
};

}  // namespace tessaranth::ui
