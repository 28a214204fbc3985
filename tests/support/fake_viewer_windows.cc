/*
 * Keeps viewer windows as entries in a shared list and the connect window as a few counters and a
 * flag. A window handle holds the list and its own index, so closing through the handle and
 * closing by index reach the same entry and the same steps. Destroying a handle does not count as
 * a close.
 */
#include "support/fake_viewer_windows.h"

#include "viewer/viewer_session.h"

namespace tessaranth::test {

namespace {

class FakeWindow final : public ViewerWindows::Window {
 public:
  FakeWindow(std::shared_ptr<std::vector<FakeViewerWindows::Made>> made, std::size_t index)
      : made_(std::move(made)), index_(index) {}

  void show(bool activate) override { (*made_)[index_].shows.push_back(activate); }
  void close() override { closeMade(*made_, index_); }

  static void closeMade(std::vector<FakeViewerWindows::Made>& made, std::size_t index) {
    auto& window = made[index];
    // Marked closed before the callbacks run, so a close made from inside one of them returns here
    // and the owner hears of it once.
    if (window.closed) return;
    window.closed = true;
    window.session->stop();
    // Called through a copy, since the callback may make another window and so move the list's
    // entries.
    auto onClose = window.onClose;
    if (onClose) onClose();
  }

 private:
  std::shared_ptr<std::vector<FakeViewerWindows::Made>> made_;
  std::size_t index_;
};

}  // namespace

std::unique_ptr<ViewerWindows::Window> FakeViewerWindows::make(
    std::shared_ptr<ViewerSession> session, std::function<void()> onClose) {
  made->push_back({std::move(session), std::move(onClose), {}, false});
  return std::make_unique<FakeWindow>(made, made->size() - 1);
}

std::uint64_t FakeViewerWindows::showConnect(bool activate, std::function<void()> onHidden) {
  // The first callback given is kept; those of later shows are ignored.
  if (!onConnectHidden_) onConnectHidden_ = std::move(onHidden);
  connectShows.push_back(activate);
  connectShown = true;
  return 0x2a00001;
}

void FakeViewerWindows::closeConnect() {
  // Only a close that finds the window shown is counted; hideConnect() leaves `connectCloses`
  // alone.
  if (!connectShown) return;
  ++connectCloses;
  hideConnect();
}

void FakeViewerWindows::closeWindow(std::size_t index) { FakeWindow::closeMade(*made, index); }

void FakeViewerWindows::hideConnect() {
  connectShown = false;
  if (onConnectHidden_) onConnectHidden_();
}

}  // namespace tessaranth::test
