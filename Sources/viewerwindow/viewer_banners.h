#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_item.h"
#include "viewer/viewer_link_state.h"

namespace tessaranth {
class ViewerSession;
}

namespace tessaranth::ui {

class ViewerLockPill;
class ViewerMessagePill;
class ViewerTransferPill;

// The stack of small notices over the viewer's picture, top to bottom: the hall-of-mirrors
// warning, the host's message, the lock banner, up to three transfers in progress and the
// passing notice. Each shows exactly while its condition holds; none has a close control. The
// stack is a centred column sized to its banners and hides itself when it holds none. It keeps
// nothing of its own but the password being typed. GUI thread.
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
  };

  // Which banners show for a state, in their order.
  struct Plan {
    std::optional<std::string> hallOfMirrors;
    std::optional<std::string> hostMessage;
    bool lock = false;
    std::vector<FileItem> transfers;  // at most three, in the session's order
    std::optional<std::string> notice;
    bool empty() const {
      return !hallOfMirrors && !hostMessage && !lock && transfers.empty() && !notice;
    }
  };
  static Plan plan(const Shown& shown);

  // `onUnlock` gets each attempt's password.
  explicit ViewerBanners(std::function<void(const std::string& password)> onUnlock,
                         QWidget* parent = nullptr);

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
  // The transfer banner of an item id, or nothing when it is not shown.
  ViewerTransferPill* transferPill(const std::string& id) const;

 private:
  void refresh();

  Shown shown_;
  ViewerMessagePill* hall_;  // all owned by this widget through Qt
  ViewerMessagePill* message_;
  ViewerLockPill* lock_;
  ViewerMessagePill* notice_;
  std::map<std::string, ViewerTransferPill*> transfers_;  // by item id, those shown
  // Kept alive while observed.
  std::shared_ptr<ViewerSession> session_;
};

}  // namespace tessaranth::ui
