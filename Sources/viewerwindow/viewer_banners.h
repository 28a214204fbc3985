#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_item.h"
#include "viewer/session_link.h"
#include "viewer/viewer_link_state.h"

namespace tessaranth {
class ViewerSession;
}

namespace tessaranth::ui {

class ViewerLockPill;
class ViewerMessagePill;
class ViewerTransferPill;

// The stack of small notices over the viewer's picture, top to bottom: the hall-of-mirrors
// warning, the host's message, the lock banner, this computer's clipboard on its way to the host
// (with its progress and a "Stop" button), up to three transfers in progress and the passing
// notice. Each shows exactly while its condition holds; none has a close control. The stack is a
// centred column sized to its banners and hides itself when it holds none. It keeps nothing of
// its own but the password being typed. GUI thread.
class ViewerBanners : public QWidget {
 public:
  static constexpr int kSpacing = 8;
  static constexpr int kMaxTransfers = 3;

  // What the stack reads of the session.
  struct Shown {
    std::string name;
    ViewerLinkState state;
    bool hasPicture = false;
    bool hallOfMirrors = false;
    std::optional<std::string> hostMessage;
    bool locked = false;
    std::optional<std::string> unlockResult;
    std::vector<FileItem> transfers;
    std::optional<std::string> notice;
    std::optional<SessionLink::Upload> clipboard;
  };

  // The clipboard's banner, as a transfer: "Your clipboard", sent by this computer.
  static constexpr const char* kClipboardName = "Your clipboard";

  // Which banners show for a state, in their order.
  struct Plan {
    std::optional<std::string> hallOfMirrors;
    std::optional<std::string> hostMessage;
    bool lock = false;
    // This computer's clipboard on its way, while the link is online.
    std::optional<FileItem> clipboard;
    std::vector<FileItem> transfers;  // at most three, in the session's order
    std::optional<std::string> notice;
    bool empty() const {
      return !hallOfMirrors && !hostMessage && !lock && !clipboard && transfers.empty() && !notice;
    }
  };
  static Plan plan(const Shown& shown);

  // `onUnlock` gets each attempt's password; `onStopClipboard` the clipboard banner's "Stop".
  explicit ViewerBanners(std::function<void(const std::string& password)> onUnlock,
                         QWidget* parent = nullptr)
      : ViewerBanners(std::move(onUnlock), {}, parent) {}
  ViewerBanners(std::function<void(const std::string& password)> onUnlock,
                std::function<void()> onStopClipboard, QWidget* parent);

  // Observes the session's banner state; an unlock attempt goes to its unlock().
  explicit ViewerBanners(std::shared_ptr<ViewerSession> session, QWidget* parent = nullptr);

  void setState(const Shown& shown);
  const Shown& shown() const { return shown_; }

  // The banners shown now, top to bottom.
  std::vector<QWidget*> shownBanners() const;
  ViewerMessagePill& hallPill() const { return *hall_; }
  ViewerMessagePill& messagePill() const { return *message_; }
  ViewerLockPill& lockPill() const { return *lock_; }
  ViewerMessagePill& noticePill() const { return *notice_; }
  ViewerTransferPill& clipboardPill() const { return *clipboard_; }
  // The transfer banner of an item id, or nothing when it is not shown.
  ViewerTransferPill* transferPill(const std::string& id) const;

 private:
  void refresh();

  Shown shown_;
  ViewerMessagePill* hall_;  // all owned by this widget through Qt
  ViewerMessagePill* message_;
  ViewerLockPill* lock_;
  ViewerTransferPill* clipboard_;
  ViewerMessagePill* notice_;
  std::map<std::string, ViewerTransferPill*> transfers_;  // by item id, those shown
  // Kept alive while observed.
  std::shared_ptr<ViewerSession> session_;
};

}  // namespace tessaranth::ui
