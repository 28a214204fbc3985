/*
 * Turns a snapshot of the session into a column of notices over the picture. When an observed
 * value changes, the session constructor's callback copies the values into a Shown, setState()
 * stores it, and refresh() applies what the static plan() chose. plan() touches no widget, so the
 * choice of banners depends on its argument alone. The fixed pills are made once and then shown or
 * hidden, while transfer pills are created and deleted as their items come and go.
 */
#include "viewerwindow/viewer_banners.h"

#include <QVBoxLayout>
#include <utility>

#include "ui/published_binding.h"
#include "ui/vem.h"
#include "viewer/viewer_session.h"
#include "viewerwindow/viewer_bar_texts.h"
#include "viewerwindow/viewer_lock_pill.h"
#include "viewerwindow/viewer_message_pill.h"
#include "viewerwindow/viewer_transfer_pill.h"

namespace tessaranth::ui {

namespace {

// A waiting item counts as well, so it can take one of the limited transfer places before its
// first byte moves.
bool inProgress(const FileItem& item) {
  using Case = FileItem::State::Case;
  const Case kind = item.state.kind;
  return kind == Case::waiting || kind == Case::sending || kind == Case::saving;
}

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ViewerBanners::Plan ViewerBanners::plan(const Shown& shown) {
  Plan plan;
  const bool online = shown.state.isOnline();
  if (shown.hallOfMirrors) plan.hallOfMirrors = viewer_texts::hallOfMirrors(shown.name);
  // Without a picture the state card shows the host's message instead.
  if (online && shown.hasPicture && shown.hostMessage) plan.hostMessage = shown.hostMessage;
  plan.lock = online && shown.locked;
  // The clipboard upload is dressed up as a file item so that the ordinary transfer pill can draw
  // it. It has its own pill and stays out of the transfer list, so it uses none of the
  // kMaxTransfers places.
  if (online && shown.clipboard) {
    FileItem item;
    item.id = "clipboard";
    item.name = kClipboardName;
    item.size = shown.clipboard->size;
    item.done = shown.clipboard->done;
    item.toPhone = true;
    item.state = FileItem::State::sending();
    plan.clipboard = item;
  }
  for (const FileItem& item : shown.transfers) {
    // The limit counts accepted items, not positions in the list. If the first of five items is
    // not in progress and the other four are, the second, third and fourth get banners and the
    // fifth waits for a place.
    if (plan.transfers.size() == kMaxTransfers) break;
    if (inProgress(item)) plan.transfers.push_back(item);
  }
  // Passed on whatever the link state, like the hall-of-mirrors warning, so a notice can show
  // while the link is down.
  plan.notice = shown.notice;
  return plan;
}

ViewerBanners::ViewerBanners(std::function<void(const std::string&)> onUnlock,
                             std::function<void()> onStopClipboard, QWidget* parent)
    : QWidget(parent),
      hall_(new ViewerMessagePill(Vem::amber(), this)),
      message_(new ViewerMessagePill(Vem::amber(), this)),
      lock_(new ViewerLockPill(std::move(onUnlock), this)),
      clipboard_(new ViewerTransferPill(
          FileItem{},
          [onStop = std::move(onStopClipboard)] {
            // The constructor without a stop callback passes an empty one, and calling an empty
            // std::function throws.
            if (onStop) onStop();
          },
          this)),
      notice_(new ViewerMessagePill(Vem::teal(), this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  // Ties the widget's size to the layout's hint, so the stack grows and shrinks as banners are
  // shown and hidden.
  column->setSizeConstraint(QLayout::SetFixedSize);
  for (QWidget* banner :
       {static_cast<QWidget*>(hall_), static_cast<QWidget*>(message_), static_cast<QWidget*>(lock_),
        static_cast<QWidget*>(clipboard_), static_cast<QWidget*>(notice_)}) {
    column->addWidget(banner, 0, Qt::AlignHCenter);
  }
  // The default Shown gives an empty plan, so the stack starts hidden.
  refresh();
}

ViewerBanners::ViewerBanners(std::shared_ptr<ViewerSession> session, QWidget* parent)
    : ViewerBanners(
          [weak = std::weak_ptr<ViewerSession>(session)](const std::string& password) {
            if (auto s = weak.lock()) s->unlock(password);
          },
          [weak = std::weak_ptr<ViewerSession>(session)] {
            if (auto s = weak.lock()) s->stopClipboard();
          },
          parent) {
  // Moved only here, because the delegated constructor call above still needs the pointer to make
  // its weak copies.
  session_ = std::move(session);
  ViewerSession& observed = *session_;
  // Ignores the value it is given and reads all of them again, since one banner can depend on
  // several: the lock needs both state and locked.
  auto refresh = [this](const auto&) {
    const ViewerSession& s = *session_;
    Shown shown;
    shown.name = s.name.get();
    shown.state = s.state.get();
    shown.hasPicture = s.hasPicture.get();
    shown.hallOfMirrors = s.hallOfMirrors.get();
    shown.hostMessage = s.hostMessage.get();
    shown.locked = s.locked.get();
    shown.unlockResult = s.unlockResult.get();
    shown.transfers = s.transfers.get();
    shown.notice = s.notice.get();
    shown.clipboard = s.clipboardUpload.get();
    setState(shown);
  };
  bind(observed.name, this, refresh);
  bind(observed.state, this, refresh);
  bind(observed.hasPicture, this, refresh);
  bind(observed.hallOfMirrors, this, refresh);
  bind(observed.hostMessage, this, refresh);
  bind(observed.locked, this, refresh);
  bind(observed.unlockResult, this, refresh);
  bind(observed.transfers, this, refresh);
  bind(observed.notice, this, refresh);
  bind(observed.clipboardUpload, this, refresh);
}

void ViewerBanners::setState(const Shown& shown) {
  shown_ = shown;
  refresh();
}

void ViewerBanners::refresh() {
  const Plan plan = ViewerBanners::plan(shown_);
  auto* column = static_cast<QVBoxLayout*>(layout());

  hall_->setVisible(plan.hallOfMirrors.has_value());
  if (plan.hallOfMirrors) hall_->setText(qt(*plan.hallOfMirrors));
  message_->setVisible(plan.hostMessage.has_value());
  if (plan.hostMessage) message_->setText(qt(*plan.hostMessage));
  // Name and result are set even while the lock pill is hidden, so they are current as soon as it
  // shows.
  lock_->setName(qt(shown_.name));
  lock_->setResult(shown_.unlockResult);
  lock_->setVisible(plan.lock);
  clipboard_->setVisible(plan.clipboard.has_value());
  if (plan.clipboard) clipboard_->setItem(*plan.clipboard);
  notice_->setVisible(plan.notice.has_value());
  if (plan.notice) notice_->setText(qt(*plan.notice));

  // Rows are keyed by item id, so a row keeps its widget while its item moves on.
  std::map<std::string, ViewerTransferPill*> kept;
  // Reused pills move from transfers_ to kept, so what is left in transfers_ afterwards belongs to
  // items no longer planned. With rows a and b and a plan of b and c, b keeps its pill, c gets a
  // new one and a is deleted.
  for (const FileItem& item : plan.transfers) {
    auto found = transfers_.find(item.id);
    ViewerTransferPill* pill = nullptr;
    if (found != transfers_.end()) {
      pill = found->second;
      transfers_.erase(found);
      pill->setItem(item);
    } else {
      pill = new ViewerTransferPill(item, this);
    }
    kept.emplace(item.id, pill);
  }
  for (auto& [id, pill] : transfers_) delete pill;
  transfers_ = std::move(kept);
  // Between the clipboard's banner and the notice, in the session's order.
  int index = column->indexOf(clipboard_) + 1;
  // The four fixed pills before this point put the first transfer at index 4. Rows already placed
  // sit before index, so taking out a later pill does not shift it.
  for (const FileItem& item : plan.transfers) {
    ViewerTransferPill* pill = transfers_.at(item.id);
    column->removeWidget(pill);
    column->insertWidget(index++, pill, 0, Qt::AlignHCenter);
    // A child created after its parent was shown stays hidden until it is shown explicitly.
    pill->setVisible(true);
  }

  setVisible(!plan.empty());
}

std::vector<QWidget*> ViewerBanners::shownBanners() const {
  std::vector<QWidget*> banners;
  for (int i = 0; i < layout()->count(); ++i) {
    QWidget* banner = layout()->itemAt(i)->widget();
    // isHidden() reads the banner's own flag, so the answer holds even before the window is on
    // screen, when isVisible() would be false.
    if (banner && !banner->isHidden()) banners.push_back(banner);
  }
  return banners;
}

ViewerTransferPill* ViewerBanners::transferPill(const std::string& id) const {
  auto found = transfers_.find(id);
  return found == transfers_.end() ? nullptr : found->second;
}

}  // namespace tessaranth::ui
