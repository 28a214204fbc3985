#pragma once

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>

#include "base/executor.h"
#include "phone/phone_chrome_model.h"
#include "phone/phone_video.h"
#include "phonewindow/phone_frame_view.h"
#include "platform/aspect_hint.h"

namespace tessaranth::ui {

// The phone window: a frameless top-level window titled "Phone" whose whole content is the
// frame view, at least 160 points in both directions (while the aspect is locked, 160 in the
// short one and the phone's shape decides the long one, so that no size the window manager picks
// in that shape is under 160 either way; more while the lock card needs more to show its controls
// whole and its title and answer in view), never full screen, and kept (hidden, not deleted) when
// closed. Given less all the same, the frame view keeps the least size and is cut off. Outside the
// phone's body it is transparent where a compositing manager blends windows; without one X cannot
// blend, so the window cuts itself to the body's outline with a mask (a hard edge instead of a soft
// one). The shadow is the compositor's, if any: the window draws none of its own.
//
// It keeps the chrome model its content reads for as long as it lives, so it may be deleted
// after its controller. GUI thread.
class PhoneWindow : public QWidget {
 public:
  enum class Outline { transparent, masked };
  static constexpr int kMinimumSide = 160;
  // The most the least size's short side grows to for the card.
  static constexpr int kMostLeastSide = 4 * kMinimumSide;
  // The square the aspect lock lays the phone's body out in: large enough that the snapping of
  // its edges to device pixels leaves the proportions exact to a few millionths.
  static constexpr double kAspectReference = 10000;

  // Transparent when a compositing manager runs on the X display, or when the platform is not
  // X at all (it blends by itself); masked otherwise.
  static Outline outlineForThisDisplay();

  PhoneWindow(std::shared_ptr<PhoneChromeModel> model, std::shared_ptr<PhoneVideo> video,
              PhoneFrameView::Send send, Executor& main, Outline outline);
  ~PhoneWindow() override;

  PhoneFrameView& content() const { return *content_; }
  Outline outline() const { return outline_; }

  // Hands the window manager the phone's shape for its resizes (WM_NORMAL_HINTS PAspect: the
  // body's shape, which the window is) with the largest size of that shape that the available
  // area of the window's screen holds (PMaxSize) and the least (PMinSize, the window's minimum
  // size), or takes them away, back to the square least size, so that a morph's frames pass
  // unconstrained. Qt writes the hints again with every programmatic resize: the lock is
  // written after those. The minimum on every platform; the hints X11 only, nothing before the
  // window exists.
  void lockAspect(bool locked);
  // Back to the square least size, so that a frame of another shape can be set; lockAspect(true)
  // gives the shape's back.
  void relaxMinimum();

  // Where the window is on the server now, in Qt's coordinates: a move made by another client
  // (the window manager, a script) reaches geometry() only once Qt has read its event. Qt's
  // geometry when the server cannot tell (not X, no window yet).
  QRect placeOnServer() const;

  // Places the window when a new least size is more than its size (the lock card came, or needs
  // more room): given the new least size, and whether it is the card's (more than the shape's
  // own), it sets a frame at least that large before the least size is set. Unset, Qt grows the
  // window from its top-left corner, whatever lies beyond its edges. Never called from within
  // itself.
  std::function<void(QSize least, bool forCard)> onOutgrown;
  // Called when the window closes, by any means (its close action, the window manager, close()).
  std::function<void()> onClose;
  // The window moved, or its size changed.
  std::function<void()> onMoved;
  std::function<void()> onResized;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void applyMask();
  // The least window of the body's `aspect`: its short side 160, or, `withCard`, the least that
  // holds the card over the screen (PhoneFrameView::cardFitsAt).
  QSize leastFor(double aspect, bool withCard = true) const;
  // The largest window of the body's shape inside the available area of the window's screen,
  // in device pixels; none without a screen.
  AspectHint::Largest largestOnScreen(const Rect& body) const;

  const Outline outline_;
  // Destroyed in this order: the content before the model it reads.
  std::shared_ptr<PhoneChromeModel> model_;
  std::unique_ptr<PhoneFrameView> content_;
  // The least size is the locked shape's, which follows the card's need.
  bool leastShaped_ = false;
  bool outgrowing_ = false;
};

}  // namespace tessaranth::ui
