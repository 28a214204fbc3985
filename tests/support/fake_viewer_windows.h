#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "viewer/viewer_windows.h"

namespace tessaranth::test {

// The viewer's windows as a record: every viewer window made (its session, each show with its
// activate flag, whether it closed) and the connect window's shows and closes. A window closes
// as the real one does: it stops its session (the host is told), then reports its close.
// hideConnect() is the user closing the connect window. Main queue (the test's thread).
class FakeViewerWindows final : public ViewerWindows {
 public:
  struct Made {
    std::shared_ptr<ViewerSession> session;
    std::function<void()> onClose;
    std::vector<bool> shows;  // the activate flag of each show
    bool closed = false;
  };

  std::unique_ptr<Window> make(std::shared_ptr<ViewerSession> session,
                               std::function<void()> onClose) override;
  std::uint64_t showConnect(bool activate, std::function<void()> onHidden) override;
  void closeConnect() override;

  // The user closes window number `index` (in the order made) or the connect window.
  void closeWindow(std::size_t index);
  void hideConnect();

  // Shared with the windows handed out, which may outlive this record's owner's interest.
  std::shared_ptr<std::vector<Made>> made = std::make_shared<std::vector<Made>>();
  std::vector<bool> connectShows;  // the activate flag of each show
  int connectCloses = 0;
  bool connectShown = false;

 private:
  std::function<void()> onConnectHidden_;
};

}  // namespace tessaranth::test
