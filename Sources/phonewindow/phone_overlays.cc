/*
 * Wires the frame view's send and actions into a new toolbar and status card, both children of the
 * view, and hands them back with a size check for the card.
 */
#include "phonewindow/phone_overlays.h"

#include <QPointer>
#include <cstdint>
#include <utility>
#include <vector>

#include "phone/phone_msg.h"
#include "phonewindow/phone_status_card.h"
#include "phonewindow/phone_toolbar.h"

namespace tessaranth::ui {

namespace {

// The callback holds its own copy of `send`, so it stays valid after the caller's reference is
// gone; with an empty `send` a press does nothing.
std::function<void()> nav(const PhoneFrameView::Send& send, PhoneNav key) {
  return [send, key] {
    if (send) send(MsgType::phoneNav, Bytes{static_cast<std::uint8_t>(key)});
  };
}

}  // namespace

PhoneFrameView::OverlayMaker phoneOverlayMaker() {
  return [](PhoneFrameView& view) {
    const PhoneFrameView::Send& send = view.send();
    const PhoneFrameView::Actions& actions = view.actions();
    PhoneToolbar::Callbacks callbacks;
    callbacks.back = nav(send, PhoneNav::back);
    callbacks.home = nav(send, PhoneNav::home);
    callbacks.recents = nav(send, PhoneNav::recents);
    callbacks.lock = nav(send, PhoneNav::lock);
    callbacks.fit = actions.fit;
    callbacks.pin = actions.pin;
    callbacks.stop = actions.stop;
    callbacks.close = actions.close;
    PhoneFrameView::Overlays overlays;
    overlays.toolbar = new PhoneToolbar(view.model(), std::move(callbacks), &view);
    // Filled by position: stop and close are both called without arguments, so swapping them could
    // still compile and make "Cancel" close the window.
    PhoneStatusCard::Callbacks card{actions.askAgain, actions.stop, actions.close, actions.unlock,
                                    actions.forgetUnlock};
    auto* status = new PhoneStatusCard(view.model(), std::move(card), &view);
    // The view, the card's parent, outlives it.
    status->onNeedChanged = [&view] { view.cardNeedChanged(); };
    // The check may outlive the card, so it holds a QPointer, which turns null when the card is
    // deleted; any size then fits.
    overlays.statusFits = [status = QPointer<PhoneStatusCard>(status)](
                              QSize size, const std::vector<double>& insets) {
      return !status || status->fits(size, insets);
    };
    overlays.status = status;
    return overlays;
  };
}

}  // namespace tessaranth::ui
